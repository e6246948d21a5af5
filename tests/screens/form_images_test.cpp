// The five form screens against their cell tables, the frame they share,
// and the fit of every field of the form tables to its gap.  The cell
// tables are the one independent account of where the gaps are: the
// end-to-end tests take the fields' places from the form tables, which the
// tests here hold against them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kit/forms.h"
#include "console/cp437.h"
#include "support/memory_terminal.h"
#include "screens/images.h"

namespace {

// One run of cells of a form: its row, first column, text (UTF-8, one
// character per cell) and the attribute of each of its cells.  A gap is a run
// of blanks into which one field's answer is typed; a bracketed gap stands
// for three runs: "[" just before the gap, the gap, "]" just after it, the
// brackets in the gap's attribute unless given one of their own.
enum class Kind { TEXT, GAP, BRACKETED };

struct Span {
    int row;
    int col;
    std::string_view text;
    std::uint8_t attr;
    Kind kind = Kind::TEXT;
    std::uint8_t bracket_attr = 0;
};

constexpr char BLANKS[] = "                                                                                ";

constexpr Span gap(int row, int col, int width, std::uint8_t attr) {
    return {row, col, std::string_view(BLANKS, static_cast<std::size_t>(width)), attr, Kind::GAP};
}

constexpr Span bracketed(int row, int col, int width, std::uint8_t attr, int bracket_attr = -1) {
    return {row, col, std::string_view(BLANKS, static_cast<std::size_t>(width)), attr, Kind::BRACKETED,
            static_cast<std::uint8_t>(bracket_attr < 0 ? attr : bracket_attr)};
}

// Cell tables.  Rules: every text cell, bracket, separator and gap of the
// text area, row 2's title and (on the general form) row 1, in runs of one
// attribute; a cell no run covers is blank or the frame's.

const Span GEN_CELLS[] = {
    // {row, col, text, attr}, gap(row, col, width, attr), bracketed(row, col, width, attr[, brackets' attr])
    { 1, 12, "┌", 0x08},
    { 1, 29, "T", 0x0A},
    { 1, 30, "ALVERIMOND APPLICATIO", 0x02},
    { 1, 51, "N", 0x0A},
    { 2, 29, "[ ", 0x0F},
    { 2, 31, "gENERAL iNFORMATIOn", 0x02},
    { 2, 50, " ]", 0x0F},
    { 8,  7, "hANDLE ", 0x07},
    bracketed( 8, 15, 22, 0x02, 0x08),
    { 8, 38, " rEAL nAMe", 0x07},
    bracketed( 8, 49, 28, 0x02, 0x08),
    { 9,  7, "ciTY/cOUNTRY ", 0x07},
    { 9, 20, "[", 0x08},
    gap( 9, 21, 23, 0x02),
    { 9, 44, "/", 0x08},
    gap( 9, 45, 23, 0x02),
    { 9, 68, "]", 0x08},
    { 9, 69, " aGE ", 0x07},
    bracketed( 9, 75,  2, 0x02, 0x08),
    {10,  6, "vOiCE pHONe nUMBER", 0x07},
    {10, 24, "[++", 0x08},
    gap(10, 27,  2, 0x02),
    {10, 29, "-", 0x08},
    gap(10, 30, 14, 0x02),
    {10, 44, "]", 0x08},
    {10, 45, " dATa nUMBEr", 0x07},
    {10, 57, "[++", 0x08},
    gap(10, 60,  2, 0x02),
    {10, 62, "-", 0x08},
    gap(10, 63, 14, 0x02),
    {10, 77, "]", 0x08},
    {11,  6, "yEARS oF SCeNe eXPERiENCe ", 0x07},
    bracketed(11, 33,  2, 0x02, 0x08),
    {11, 36, " yOUR sHORT nICK nAME ( tHRee cOLS ) ", 0x07},
    bracketed(11, 74,  3, 0x02, 0x08),
    {12,  4, "mEMBEr oF wHAT gROUPs? ", 0x07},
    bracketed(12, 28, 49, 0x02, 0x08),
    {14,  5, "nOW iTS tiME fOR YOu tO wRiTE sUMTHiNG aBOUT YARSELf, sUMTHiNG wE sHOULD", 0x07},
    {15,  4, "kNOW ... pERHAPS eVEN yOUR fAVOURITE piZZA aND tHE nAME oF yOUR giRLFRiEND", 0x07},
    bracketed(16,  5, 72, 0x08),
    bracketed(17,  5, 72, 0x08),
    bracketed(18,  5, 72, 0x08),
    bracketed(19,  5, 72, 0x08),
    bracketed(20,  5, 72, 0x08),
};

const Span MUSIC_CELLS[] = {
    // {row, col, text, attr}, gap(row, col, width, attr), bracketed(row, col, width, attr[, brackets' attr])
    { 2, 29, "[ ", 0x0F},
    { 2, 31, "m", 0x0A},
    { 2, 32, "USiCiAN aPPLY fOR", 0x02},
    { 2, 49, "m", 0x0A},
    { 2, 50, " ]", 0x0F},
    { 8,  8, "wHiCH tRACKERs aND pLAYERs dO yOU pREFEr? [", 0x0F},
    gap( 8, 51, 26, 0x0F),
    { 8, 77, "]", 0x0F},
    { 9,  7, "wHAT sTYLe oF mUSIC dO yOU pREFEr? [", 0x0F},
    gap( 9, 43, 34, 0x0F),
    { 9, 77, "]", 0x0F},
    {10,  6, "hOW mANY tRACKS dO yOU pRODUCe a mONTH? [", 0x0F},
    gap(10, 47,  2, 0x0F),
    {10, 49, "] dO ya liKE YAr mUSIc? [", 0x0F},
    gap(10, 74,  3, 0x0F),
    {10, 77, "]", 0x0F},
    {11,  5, "mONTHs oF eXPERiENCE iN sOUNDiNG [", 0x0F},
    gap(11, 39,  2, 0x0F),
    {11, 41, "]  hOW gOOD aRE yOU ? [", 0x0F},
    gap(11, 64,  4, 0x0F),
    {11, 68, "/1000] :-)", 0x0F},
    {12,  5, "aVERAGe siZE oF yOUR mODULS [", 0x0F},
    gap(12, 34,  4, 0x0F),
    {12, 38, "kB] aRE yOU aBLe tO dO cHiP mUSiX? [", 0x0F},
    gap(12, 74,  3, 0x0F),
    {12, 77, "]", 0x0F},
    {14,  4, "yES ... wRiTe sOMETHiNG aBOUT yOUR mUSiC, wHY wE sHOULd tAKe yOU aS a nEW", 0x0F},
    {15, 14, "mUSiCiAN aND wHY yOU aRE dOiNG tHiS sHiT riGHT nOW =)", 0x0F},
    bracketed(16,  5, 71, 0x0F),
    bracketed(17,  5, 71, 0x0F),
    bracketed(18,  5, 71, 0x0F),
    bracketed(19,  5, 71, 0x0F),
    bracketed(20,  5, 71, 0x0F),
};

const Span CODE_CELLS[] = {
    // {row, col, text, attr}, gap(row, col, width, attr), bracketed(row, col, width, attr[, brackets' attr])
    { 2, 31, "[ ", 0x0F},
    { 2, 33, "cODEr aPPLY fORM", 0x02},
    { 2, 49, " ]", 0x0F},
    { 8,  8, "iN wHAT LANGUAGEs aRE yOU aBLE tO cODe? [", 0x0F},
    gap( 8, 49, 28, 0x0F),
    { 8, 77, "]", 0x0F},
    { 9,  7, "hOW gOOD aRE yOU?[", 0x0F},
    gap( 9, 25,  4, 0x0F),
    { 9, 29, "/1000] wHAT LANGs dO yOU pREFEr? [", 0x0F},
    gap( 9, 63, 14, 0x0F),
    { 9, 77, "]", 0x0F},
    {10,  6, "mONTHs oF eXPERiENCE iN cODiNG? [", 0x0F},
    gap(10, 39,  2, 0x0F),
    {10, 41, "] aRE yA a gFX-oRiENTATeD cODER?[", 0x0F},
    gap(10, 74,  3, 0x0F),
    {10, 77, "]", 0x0F},
    {11,  4, "wRiTe dOWN wHAT kiND oF cODe ya aRe aBLE 2 pRODUCe aND wHAt yA aLREADY diD", 0x0F},
    {12, 22, "(plasmas, vectors, music-players ...)", 0x0F},
    bracketed(13,  5, 72, 0x0F),
    bracketed(14,  5, 72, 0x0F),
    bracketed(15,  5, 72, 0x0F),
    {16, 11, "wHY sHOULD wE tAKe yOU aS nEW cODER? wHAT cAN yOU oFFEr uS ?", 0x0F},
    bracketed(17,  5, 72, 0x0F),
    bracketed(18,  5, 72, 0x0F),
    bracketed(19,  5, 72, 0x0F),
    bracketed(20,  5, 72, 0x0F),
};

const Span ARTIST_CELLS[] = {
    // {row, col, text, attr}, gap(row, col, width, attr), bracketed(row, col, width, attr[, brackets' attr])
    { 2, 31, "[ ", 0x0F},
    { 2, 33, "a", 0x0A},
    { 2, 34, "RTiST aPPLY fOR", 0x02},
    { 2, 49, "m", 0x0A},
    { 2, 50, " ]", 0x0F},
    { 7,  9, "hOW mANY mONTHS oF eXPERiENCE dO yOU hAVE iN pAiNTiNG ? [", 0x0F},
    gap( 7, 66,  2, 0x0F),
    { 7, 68, "]", 0x0F},
    { 8,  8, "hOW gOOD aRE yOU ? [", 0x0F},
    gap( 8, 28,  4, 0x0F),
    { 8, 32, "/1000]", 0x0F},
    { 9,  6, "dESCRiBE wHAT kiND oF aRT yOU mAY pRODUCE (ansi/pixel/3dstudio/blabla)", 0x0F},
    bracketed(10,  7, 70, 0x0F),
    bracketed(11,  6, 71, 0x0F),
    bracketed(12,  5, 72, 0x0F),
    {13,  4, "wHAT iS yOUR fAVOURiTE piCTURE aTMOSPHERE ?  (phantasy/future/ancient/...)", 0x0F},
    {14,  4, "(describe!) [", 0x0F},
    gap(14, 17, 60, 0x0F),
    {14, 77, "]", 0x0F},
    bracketed(15,  5, 72, 0x0F),
    bracketed(16,  5, 72, 0x0F),
    {17,  5, "aVERAGE tiME yOU nEED tO cOMPLETe oNE oF yOUR piCTURES? [", 0x0F},
    gap(17, 62,  3, 0x0F),
    {17, 65, "dAYS]", 0x0F},
    {19, 19, "^please send us some of your recent works!!^", 0x0F},
};

const Span DIST_CELLS[] = {
    // {row, col, text, attr}, gap(row, col, width, attr), bracketed(row, col, width, attr[, brackets' attr])
    { 2, 30, "[ ", 0x0F},
    { 2, 32, "d", 0x0A},
    { 2, 33, "iST/hQ aPPLY fOR", 0x02},
    { 2, 49, "m", 0x0A},
    { 2, 50, " ]", 0x0F},
    { 7,  9, "nAMe oF yOUr bOARD [", 0x0F},
    gap( 7, 29, 36, 0x0F),
    { 7, 65, "] nODEs [", 0x0F},
    gap( 7, 74,  3, 0x0F),
    { 7, 77, "]", 0x0F},
    { 8,  7, "mAXIMUm sPEEd [", 0x0F},
    gap( 8, 22,  5, 0x0F),
    { 8, 27, "bPs] bbS pHoNe nUMBEr(s) [++", 0x0F},
    gap( 8, 55,  2, 0x0F),
    { 8, 57, "-", 0x0F},
    gap( 8, 58, 19, 0x0F),
    { 8, 77, "]", 0x0F},
    { 9,  6, "hD siZe [", 0x0F},
    gap( 9, 15,  4, 0x0F),
    { 9, 19, "GiGS] fiLe sPEED(in dAYs) [", 0x0F},
    gap( 9, 46,  4, 0x0F),
    { 9, 50, "] [++", 0x0F},
    gap( 9, 55,  2, 0x0F),
    { 9, 57, "-", 0x0F},
    gap( 9, 58, 19, 0x0F),
    { 9, 77, "]", 0x0F},
    {10,  5, "aVERAGe nUMBEr oF cALLs a dAY [", 0x0F},
    gap(10, 36,  4, 0x0F),
    {10, 40, "]", 0x0F},
    {10, 52, "[++", 0x0F},
    gap(10, 55,  2, 0x0F),
    {10, 57, "-", 0x0F},
    gap(10, 58, 19, 0x0F),
    {10, 77, "]", 0x0F},
    {11,  5, "nUMBEr oF uSERs oNBOARd [", 0x0F},
    gap(11, 30,  6, 0x0F),
    {11, 36, "] bbS sYSTeM yOU uSE [pCB/pB/rA] [", 0x0F},
    gap(11, 70,  7, 0x0F),
    {11, 77, "]", 0x0F},
    {12,  5, "wRiTe dOWN yOUR aFFiLS [", 0x0F},
    gap(12, 29, 48, 0x0F),
    {12, 77, "]", 0x0F},
    bracketed(13,  5, 72, 0x0F),
    bracketed(14,  5, 72, 0x0F),
    bracketed(15,  5, 72, 0x0F),
    bracketed(16,  5, 72, 0x0F),
    {17,  4, "aND nOW pLEASe tELL uS wHY wE sHOULd tAKe yOUR bOARD aS a nEW hQ oR d-SiTe", 0x0F},
    bracketed(18,  5, 72, 0x0F),
    bracketed(19,  5, 72, 0x0F),
    bracketed(20,  5, 72, 0x0F),
};

struct FormCase {
    const char* name;
    const std::uint8_t* image;
    std::span<const Span> cells;
    const Form* form;
    int wide_from_row;  // free-text rows from here on: gap one cell wider than the answer (0: none)
};

const FormCase FORMS[] = {
    // name            image         cells         form          wide_from_row
    {"IMAGE_GEN",    IMAGE_GEN,    GEN_CELLS,    &FORM_GEN,    16},
    {"IMAGE_MUSIC",  IMAGE_MUSIC,  MUSIC_CELLS,  &FORM_MUSIC,   0},
    {"IMAGE_CODE",   IMAGE_CODE,   CODE_CELLS,   &FORM_CODE,   17},
    {"IMAGE_ARTIST", IMAGE_ARTIST, ARTIST_CELLS, &FORM_ARTIST,  0},
    {"IMAGE_DIST",   IMAGE_DIST,   DIST_CELLS,   &FORM_DIST,    0},
};

// The corner wedge: the first `width` cells of the text area on rows 7 to 10.
int wedge_width(int row) { return row >= 7 && row <= 10 ? 11 - row : 0; }
bool in_wedge(int x, int y) { return x >= 3 && x < 3 + wedge_width(y); }
bool in_text_area(int x, int y) { return y >= 7 && y <= 20 && x >= 3 && x <= 78; }


bool blank(const std::uint8_t* image, int x, int y) {
    return char_at(image, x, y) == 0x20 && attr_at(image, x, y) == 0x0F;
}

// The glyphs of `n` cells from column x of row y, as UTF-8.
std::string glyphs(const std::uint8_t* image, int x, int y, int n) {
    std::string out;
    for (int i = 0; i < n && x + i <= 80; ++i) append_glyph(out, char_at(image, x + i, y));
    return out;
}

int cells_in(std::string_view text) {
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The runs of a form's table, each bracketed gap as its three runs.
std::vector<Span> runs(const FormCase& f) {
    std::vector<Span> out;
    for (const Span& s : f.cells) {
        if (s.kind != Kind::BRACKETED) {
            out.push_back(s);
            continue;
        }
        const int width = cells_in(s.text);
        out.push_back({s.row, s.col - 1, "[", s.bracket_attr});
        out.push_back(gap(s.row, s.col, width, s.attr));
        out.push_back({s.row, s.col + width, "]", s.bracket_attr});
    }
    return out;
}

// Which cells (x 1-80, y 1-25) a form's table covers.
struct Listed {
    bool cell[26][81] = {};
    bool operator()(int x, int y) const { return cell[y][x]; }
};

Listed listed(const FormCase& f) {
    Listed l;
    for (const Span& s : runs(f))
        for (int i = 0; i < cells_in(s.text); ++i) l.cell[s.row][s.col + i] = true;
    return l;
}

TEST(FormImages, CellsMatchTheirTables) {
    for (const FormCase& f : FORMS) {
        for (const Span& s : runs(f)) {
            int n = cells_in(s.text);
            ASSERT_LE(s.col + n - 1, 80) << f.name << " row " << s.row << " column " << s.col;
            EXPECT_EQ(glyphs(f.image, s.col, s.row, n), s.text)
                << f.name << " row " << s.row << " column " << s.col << "\nrow: " << screen_row(f.image, s.row);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(attr_at(f.image, s.col + i, s.row), s.attr)
                    << f.name << " row " << s.row << " column " << s.col + i << " in \"" << s.text << "\"";
        }
    }
}

TEST(FormImages, TablesDoNotOverlap) {
    for (const FormCase& f : FORMS) {
        Listed seen;
        for (const Span& s : runs(f)) {
            for (int i = 0; i < cells_in(s.text); ++i) {
                EXPECT_FALSE(seen(s.col + i, s.row)) << f.name << " row " << s.row << " column " << s.col + i;
                seen.cell[s.row][s.col + i] = true;
            }
        }
    }
}

TEST(FormImages, TextAreaIsBlankOutsideTheTableAndTheWedge) {
    for (const FormCase& f : FORMS) {
        Listed l = listed(f);
        for (int y = 7; y <= 20; ++y) {
            for (int x = 3; x <= 78; ++x) {
                if (l(x, y) || in_wedge(x, y)) continue;
                EXPECT_TRUE(blank(f.image, x, y))
                    << f.name << " column " << x << " row " << y << "\nrow: " << screen_row(f.image, y);
            }
        }
    }
}

TEST(FormImages, FrameIsTheSameOnAllFive) {
    const FormCase& ref = FORMS[1];
    Listed ref_listed = listed(ref);
    for (const FormCase& f : FORMS) {
        Listed l = listed(f);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x)
                if (!l(x, y) && !ref_listed(x, y)) {
                    EXPECT_EQ(char_at(f.image, x, y), char_at(ref.image, x, y))
                        << f.name << " against " << ref.name << ", column " << x << " row " << y;
                    EXPECT_EQ(attr_at(f.image, x, y), attr_at(ref.image, x, y))
                        << f.name << " against " << ref.name << ", column " << x << " row " << y;
                }
    }
}

// Places of the art outside the text area.  Rules: one run per line, its
// columns and rows, the glyphs it may use and their attribute; any other cell
// outside the text area that the form's table does not list is blank.
struct ArtPlace {
    int first_col, last_col, first_row, last_row;
    std::string_view glyphs;
    std::uint8_t attr;
};

const ArtPlace ART_PLACES[] = {
    // cols    rows    glyphs          attr
    { 2,  2,  3,  5, "░▒▓",           0x08},  // shade drips, darkening downwards
    {12, 12,  2,  4, "░▒▓",           0x08},
    {69, 69,  2,  4, "░▒▓",           0x08},
    {56, 56,  3,  4, "░▒▓",           0x08},
    {25, 38,  4,  4, "▄▀■░",          0x07},  // ornaments
    { 9, 29,  5,  5, "▄▓█",           0x07},
    { 2, 79,  6,  6, "▀▓█■",          0x07},  // top edge
    { 2, 79, 21, 21, "▄▓█■",          0x07},  // bottom edge
    { 2, 79, 22, 23, "░▒▓█▄▌▐▀■",     0x07},  // pieces hanging below, light grey
    { 2, 79, 22, 23, "░▒▓█▄▌▐▀■",     0x08},  // and dark grey
};

bool art_allows(const std::uint8_t* image, int x, int y) {
    std::string g = glyphs(image, x, y, 1);
    for (const ArtPlace& p : ART_PLACES)
        if (x >= p.first_col && x <= p.last_col && y >= p.first_row && y <= p.last_row &&
            p.glyphs.find(g) != std::string_view::npos && attr_at(image, x, y) == p.attr)
            return true;
    return false;
}

// A side edge cell: one shade or block, mostly dark grey on light grey.
bool edge_cell(const std::uint8_t* image, int x, int y) {
    std::string g = glyphs(image, x, y, 1);
    std::uint8_t a = attr_at(image, x, y);
    return std::string_view("░▒▓█▄▌▐▀■").find(g) != std::string_view::npos && (a == 0x78 || a == 0x07);
}

TEST(FormImages, FrameKeepsItsPlaces) {
    for (const FormCase& f : FORMS) {
        Listed l = listed(f);
        for (int y = 1; y <= 25; ++y) {
            for (int x = 1; x <= 80; ++x) {
                if (l(x, y) || in_text_area(x, y)) continue;
                bool side = (x == 2 || x == 79) && y >= 7 && y <= 20;
                if (side)
                    EXPECT_TRUE(edge_cell(f.image, x, y)) << f.name << " column " << x << " row " << y;
                else
                    EXPECT_TRUE(blank(f.image, x, y) || art_allows(f.image, x, y))
                        << f.name << " column " << x << " row " << y << "\nrow: " << screen_row(f.image, y);
            }
        }
        for (int x = 2; x <= 79; ++x) {
            EXPECT_FALSE(blank(f.image, x, 6)) << f.name << " top edge, column " << x;
            EXPECT_FALSE(blank(f.image, x, 21)) << f.name << " bottom edge, column " << x;
        }
        int dark_edges = 0;
        for (int y = 7; y <= 20; ++y)
            dark_edges += (attr_at(f.image, 2, y) == 0x78) + (attr_at(f.image, 79, y) == 0x78);
        EXPECT_GE(dark_edges, 20) << f.name << ": side edges mostly dark grey on light grey";
        for (int y = 7; y <= 10; ++y)
            for (int x = 3; x < 3 + wedge_width(y); ++x)
                EXPECT_TRUE(std::string_view("░▒▓█▄▌▐▀").find(glyphs(f.image, x, y, 1)) != std::string_view::npos &&
                            attr_at(f.image, x, y) == 0x07)
                    << f.name << " wedge, column " << x << " row " << y;
    }
}

TEST(FormImages, ShadeDripsDarkenDownwards) {
    const struct {
        int col, first_row, last_row;
    } DRIPS[] = {{2, 3, 5}, {12, 2, 4}, {69, 2, 4}, {56, 3, 4}};
    for (const auto& d : DRIPS) {
        for (int y = d.first_row; y <= d.last_row; ++y) {
            EXPECT_FALSE(blank(FORMS[0].image, d.col, y)) << "column " << d.col << " row " << y;
            if (y == d.first_row) continue;
            EXPECT_GT(char_at(FORMS[0].image, d.col, y), char_at(FORMS[0].image, d.col, y - 1))
                << "column " << d.col << " row " << y;
        }
    }
}

// ---- the field tables against the gaps

bool wide_gap(const FormCase& f, const Field& field) { return f.wide_from_row && field.row >= f.wide_from_row; }

TEST(FormFields, EveryGapBelongsToExactlyOneField) {
    for (const FormCase& f : FORMS) {
        EXPECT_EQ(f.form->image, f.image) << f.name;
        const std::vector<Span> all = runs(f);
        for (const Span& s : all) {
            if (s.kind != Kind::GAP) continue;
            int owners = 0;
            for (const Field& field : f.form->fields) {
                if (field.row != s.row || field.col != s.col) continue;
                ++owners;
                int width = field.limit - 1 + (wide_gap(f, field) ? 1 : 0);
                EXPECT_EQ(width, cells_in(s.text)) << f.name << " field " << field.key << ": limit "
                                                   << int(field.limit) << " against a gap of "
                                                   << cells_in(s.text);
            }
            EXPECT_EQ(owners, 1) << f.name << ": gap at row " << s.row << " column " << s.col;
        }
        for (const Field& field : f.form->fields) {
            int gaps = 0;
            for (const Span& s : all) gaps += s.kind == Kind::GAP && s.row == field.row && s.col == field.col;
            EXPECT_EQ(gaps, 1) << f.name << " field " << field.key << " does not start a gap";
        }
    }
}

TEST(FormFields, RunInReadingOrder) {
    for (const FormCase& f : FORMS) {
        const std::span<const Field> fields = f.form->fields;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const Field& a = fields[i - 1];
            const Field& b = fields[i];
            EXPECT_TRUE(a.row < b.row || (a.row == b.row && a.col < b.col))
                << f.name << ": field " << b.key << " comes after " << a.key;
        }
    }
}

// What may follow a longest answer: the closing bracket, a separator or the
// unit text inside the brackets.
const std::string_view CLOSERS[] = {"]", "/1000]", "/", "-", "kB]", "bPs]", "GiGS]", "dAYS]"};

bool closer_at(const std::uint8_t* image, int x, int y) {
    for (std::string_view c : CLOSERS)
        if (glyphs(image, x, y, cells_in(c)) == c) return true;
    return false;
}

TEST(FormFields, LongestAnswerFillsTheGapAndStopsAtItsCloser) {
    for (const FormCase& f : FORMS) {
        for (const Field& field : f.form->fields) {
            const std::uint8_t* im = f.image;
            int y = field.row;
            std::string left = glyphs(im, field.col - 1, y, 1);
            EXPECT_TRUE(left == "[" || left == "+" || left == "-" || left == "/")
                << f.name << " field " << field.key << ": left of the gap stands '" << left << "'";
            int answer = field.limit - 1;
            for (int i = 0; i < answer; ++i)
                EXPECT_EQ(char_at(im, field.col + i, y), 0x20) << f.name << " field " << field.key << ", cell " << i;
            int after = field.col + answer;
            if (wide_gap(f, field)) {
                EXPECT_EQ(after, 76) << f.name << " field " << field.key;
                EXPECT_EQ(char_at(im, after, y), 0x20) << f.name << " field " << field.key;
                EXPECT_EQ(glyphs(im, after + 1, y, 1), "]") << f.name << " field " << field.key;
            } else {
                EXPECT_TRUE(closer_at(im, after, y))
                    << f.name << " field " << field.key << ": after the answer stands \""
                    << glyphs(im, after, y, 6) << "\"";
            }
        }
    }
}

}  // namespace
