// SPDX-License-Identifier: MIT
// The temporary files that saves and exports are made in: their names, what
// their creation never opens, and which sync failures count.
#include "base/tempfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Each name is the prefix and TEMP_RANDOM letters or digits, a fresh one each
// time, created empty with the mode asked less the umask.
TEST(TempFile, FreshNamesOfTheirOwn) {
    TempDir dir;
    const mode_t umask_was = umask(022);
    std::vector<std::string> made;
    for (int i = 0; i < 2; ++i) {
        std::string temp;
        int fd = -1;
        ASSERT_EQ(create_temp(dir.fd, ".x.", O_WRONLY, 0666, temp, fd), 0);
        ASSERT_EQ(temp.size(), 3u + TEMP_RANDOM);
        EXPECT_EQ(temp.substr(0, 3), ".x.");
        for (char c : temp.substr(3)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << temp;
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(st.st_size, 0);
        close(fd);
        made.push_back(temp);
    }
    umask(umask_was);
    EXPECT_NE(made[0], made[1]);
    EXPECT_EQ(dir.names().size(), 2u);
}

// A directory that is not there gives its error and no name.
TEST(TempFile, MissingDirectoryIsItsError) {
    TempDir dir;
    const int gone = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(rmdir(dir.path.c_str()), 0);
    std::string temp = "left over";
    int fd = -1;
    EXPECT_EQ(create_temp(gone, ".x.", O_WRONLY, 0600, temp, fd), ENOENT);
    EXPECT_EQ(temp, "");
    close(gone);
    ASSERT_EQ(mkdir(dir.path.c_str(), 0700), 0);  // for TempDir to remove
}

// A sync that is interrupted is tried again; a file system that cannot sync a
// directory (EINVAL) is no failure of the directory's sync, any other error is.
TEST(TempFile, WhichSyncFailuresCount) {
    TempDir dir;
    struct Case {
        std::vector<int> errors;  // each call's errno, 0: success
        int file;                 // what sync_file gives
        int directory;            // what sync_directory gives
    };
    const Case cases[] = {
        // errors           file    directory
        { {0},              0,      0 },
        { {EINTR, EINTR, 0}, 0,     0 },
        { {EIO},            EIO,    EIO },
        { {EINVAL},         EINVAL, 0 },
    };
    for (const Case& c : cases) {
        for (int directory = 0; directory < 2; ++directory) {
            std::size_t call = 0;
            const SyncFn sync = [&](int) {
                const int err = c.errors.at(call++);
                errno = err;
                return err == 0 ? 0 : -1;
            };
            const int got = directory ? sync_directory(dir.fd, sync) : sync_file(dir.fd, sync);
            EXPECT_EQ(got, directory ? c.directory : c.file) << "case with " << c.errors.size() << " calls";
            EXPECT_EQ(call, c.errors.size());
        }
    }
}
