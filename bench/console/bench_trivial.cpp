// The trivial program the terminal benchmark measures start-up against:
// one line out, then it waits for a line in.
#include <unistd.h>

int main() {
    static const char line[] = "ready\r\n";
    if (write(1, line, sizeof line - 1) < 0) return 1;
    char c = 0;
    while (read(0, &c, 1) == 1 && c != '\n') {
    }
    return 0;
}
