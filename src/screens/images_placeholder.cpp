// Temporary blank images until the drawings are turned into data.
#include "screens/images.h"
#define BLANK_IMAGE(name) const std::uint8_t name[IMAGE_SIZE] = {}
BLANK_IMAGE(IMAGE_MAIN);
BLANK_IMAGE(IMAGE_END);
BLANK_IMAGE(IMAGE_GEN);
BLANK_IMAGE(IMAGE_MUSIC);
BLANK_IMAGE(IMAGE_CODE);
BLANK_IMAGE(IMAGE_ARTIST);
BLANK_IMAGE(IMAGE_DIST);
