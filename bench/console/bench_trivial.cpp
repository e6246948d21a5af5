// SPDX-License-Identifier: MIT
// The trivial programs the terminal and link benchmarks measure against.
//
// usage: bench_trivial          one line out, then it waits for a line in
//        bench_trivial 4k       4096 bytes out in one write, then waits for a line in
//        bench_trivial echo     raw mode, every byte read written back at once, up to a q
#include <termios.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "echo") == 0) {
        termios t{};
        if (tcgetattr(0, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(0, TCSANOW, &t);
        }
        char buf[256];
        for (;;) {
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0 || write(1, buf, static_cast<std::size_t>(n)) != n) return 1;
            if (std::memchr(buf, 'q', static_cast<std::size_t>(n)) != nullptr) return 0;
        }
    }
    if (std::strcmp(mode, "4k") == 0) {
        static char screen[4096];
        std::memset(screen, 'x', sizeof screen);
        if (write(1, screen, sizeof screen) < 0) return 1;
    } else {
        static const char line[] = "ready\r\n";
        if (write(1, line, sizeof line - 1) < 0) return 1;
    }
    char c = 0;
    while (read(0, &c, 1) == 1 && c != '\n') {
    }
    return 0;
}
