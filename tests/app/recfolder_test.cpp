// The videos folder of the packaged recorder: the user-dirs file's line, the
// folder it names created when missing, and what a user sees when the folder
// cannot be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "classes.h"
#include "recfolder.h"

namespace fs = std::filesystem;

namespace {

// One row of the parser table: text is the whole content of a user-dirs file, and what labels the
// row when it fails.
struct TParseCase {
    const char* what;
    const char* text;
    const char* want;  // with home "/home/u"; "" for no usable value
};

// The rows pin down three rules. The value must be quoted and start with a slash or with $HOME as
// a whole name, so $HOMEDIR is refused. A backslash escapes the next character: the file's a\"b\\c
// gives a"b\c. Among several lines the last valid one wins, and an invalid one after it does not
// cancel it.
TEST(ParseVideosDir, ReadsTheLineAsTheUserDirsToolsWriteIt) {
    static const TParseCase cases[] = {
        {"home-relative", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "/home/u/Videos"},
        {"absolute", "XDG_VIDEOS_DIR=\"/srv/media/clips\"\n", "/srv/media/clips"},
        {"the home itself", "XDG_VIDEOS_DIR=\"$HOME\"\n", "/home/u"},
        {"the home with a slash", "XDG_VIDEOS_DIR=\"$HOME/\"\n", "/home/u/"},
        {"non-ASCII name", "XDG_VIDEOS_DIR=\"$HOME/视频\"\n", "/home/u/视频"},
        {"spaces in the name", "XDG_VIDEOS_DIR=\"$HOME/My Videos\"", "/home/u/My Videos"},
        {"escaped quote and backslash", "XDG_VIDEOS_DIR=\"$HOME/a\\\"b\\\\c\"\n", "/home/u/a\"b\\c"},
        {"blanks around", "  XDG_VIDEOS_DIR =\t\"$HOME/V\"  \n", "/home/u/V"},
        {"CRLF line ends", "XDG_VIDEOS_DIR=\"$HOME/V\"\r\n", "/home/u/V"},
        {"among the other folders",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Movies\"\n"
         "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "/home/u/Movies"},
        {"the last valid line counts", "XDG_VIDEOS_DIR=\"$HOME/one\"\nXDG_VIDEOS_DIR=\"$HOME/two\"\n", "/home/u/two"},
        {"a bad line after a good one", "XDG_VIDEOS_DIR=\"$HOME/one\"\nXDG_VIDEOS_DIR=\"two\"\n", "/home/u/one"},
        {"commented out", "# XDG_VIDEOS_DIR=\"$HOME/V\"\n", ""},
        {"relative path", "XDG_VIDEOS_DIR=\"Videos\"\n", ""},
        {"not quoted", "XDG_VIDEOS_DIR=$HOME/Videos\n", ""},
        {"no closing quote", "XDG_VIDEOS_DIR=\"$HOME/Videos\n", ""},
        {"another variable than HOME", "XDG_VIDEOS_DIR=\"$HOMEDIR/Videos\"\n", ""},
        {"a longer key", "XDG_VIDEOS_DIRS=\"$HOME/V\"\n", ""},
        {"only other folders", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
        {"empty file", "", ""},
    };
    for (const TParseCase& c : cases) EXPECT_EQ(ParseVideosDir(c.text, "/home/u"), c.want) << c.what;
}

// A home of its own in a temporary folder and the environment the rule reads.
class VideosFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/msv-videos-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The home lies one level below root, so a test can place folders outside the home that
        // TearDown still removes.
        home = root + "/home";
        fs::create_directories(home);
        env["HOME"] = home;
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Runs the rule against env instead of the process environment. A name missing from the map
    // yields null, as getenv does for an unset variable.
    std::string Folder() {
        return VideosFolder([this](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    }
    void WriteDirs(const std::string& configDir, const std::string& text) {
        fs::create_directories(configDir);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // Folder is called.
        std::ofstream(configDir + "/user-dirs.dirs") << text;
    }
    // The message a start shows when the file cannot be made in that folder.
    std::string CreateFails(const std::string& folder) {
        try {
            // The name is appended directly, so folder must end in a slash. If the file can be
            // made after all, the result is an empty string, which fails the caller's prefix
            // check.
            TFileStream f(folder + "20260101120000000.mpg");
        } catch (const EFCreateError& e) {
            return e.what();
        }
        return "";
    }

    std::string root, home;
    // SetUp enters HOME alone; XDG_CONFIG_HOME stays unset until a test adds it.
    std::map<std::string, std::string> env;
};

TEST_F(VideosFolderTest, WithoutUserDirsTheVideosFolderInTheHomeIsMade) {
    EXPECT_EQ(Folder(), home + "/Videos/");
    EXPECT_TRUE(fs::is_directory(home + "/Videos"));
    // A second start finds it there and changes nothing.
    std::ofstream(home + "/Videos/old.mpg") << "x";
    EXPECT_EQ(Folder(), home + "/Videos/");
    EXPECT_TRUE(fs::exists(home + "/Videos/old.mpg"));
}

TEST_F(VideosFolderTest, TheUserDirsFolderIsUsedAndMadeWithItsParents) {
    // Neither folder of this path exists yet, so both levels have to be created, and the non-ASCII
    // names must survive as UTF-8.
    WriteDirs(home + "/.config", "XDG_VIDEOS_DIR=\"$HOME/媒体/录像\"\n");
    EXPECT_EQ(Folder(), home + "/媒体/录像/");
    EXPECT_TRUE(fs::is_directory(home + "/媒体/录像"));
    // The default must not be created as a side effect when another folder is named.
    EXPECT_FALSE(fs::exists(home + "/Videos"));
}

TEST_F(VideosFolderTest, AnAbsoluteFolderOutsideTheHome) {
    WriteDirs(home + "/.config", "XDG_VIDEOS_DIR=\"" + root + "/shared/clips\"\n");
    EXPECT_EQ(Folder(), root + "/shared/clips/");
    EXPECT_TRUE(fs::is_directory(root + "/shared/clips"));
}

// The two files name different folders, so the result shows which one was read. $HOME inside the
// value still means the home, wherever the file itself lies.
TEST_F(VideosFolderTest, ConfigHomeIsHonouredWhenAbsolute) {
    WriteDirs(home + "/.config", "XDG_VIDEOS_DIR=\"$HOME/from-dot-config\"\n");
    WriteDirs(root + "/cfg", "XDG_VIDEOS_DIR=\"$HOME/from-config-home\"\n");
    env["XDG_CONFIG_HOME"] = root + "/cfg";
    EXPECT_EQ(Folder(), home + "/from-config-home/");
    // A config home without the file: no fallback to ~/.config, the default.
    env["XDG_CONFIG_HOME"] = root + "/empty";
    EXPECT_EQ(Folder(), home + "/Videos/");
    // A relative one is not valid and is ignored.
    env["XDG_CONFIG_HOME"] = "cfg";
    EXPECT_EQ(Folder(), home + "/from-dot-config/");
}

// Here the file exists but holds no usable value, which has to end the same way as having no file.
TEST_F(VideosFolderTest, AnUnusableLineFallsBackToTheDefault) {
    WriteDirs(home + "/.config", "XDG_VIDEOS_DIR=\"Videos/relative\"\n");
    EXPECT_EQ(Folder(), home + "/Videos/");
    EXPECT_TRUE(fs::is_directory(home + "/Videos"));
}

// Folder is expected to return its path even when the directory cannot be made; the failure shows
// only when the recording is created, with a message naming that path.
TEST_F(VideosFolderTest, AFolderThatCannotBeMadeEndsInCannotCreateFile) {
    struct {
        const char* what;
        const char* line;  // user-dirs line, or "" for the default folder
        // Both this and folder are relative to the home. In the last row they differ: the plain
        // file sits where a parent directory is needed.
        const char* blocker;
        const char* folder;
    } cases[] = {
        {"a file where the default folder goes", "", "Videos", "Videos"},
        {"a file where the named folder goes", "XDG_VIDEOS_DIR=\"$HOME/clips\"", "clips", "clips"},
        {"a file in the way of a parent", "XDG_VIDEOS_DIR=\"$HOME/plain/clips\"", "plain", "plain/clips"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty home; otherwise the blocker and the user-dirs file of the
        // row before would still be there.
        fs::remove_all(home);
        fs::create_directories(home);
        if (*c.line) WriteDirs(home + "/.config", std::string(c.line) + "\n");
        std::ofstream(home + "/" + c.blocker) << "not a folder";
        const std::string folder = Folder();
        EXPECT_EQ(folder, home + "/" + c.folder + "/") << "the path is kept so that the message names it";
        const std::string message = CreateFails(folder);
        // A prefix test: rfind from position 0 gives 0 only if the message begins with this text.
        // The system's reason after it is left out, as its wording varies.
        EXPECT_EQ(message.rfind("Cannot create file \"" + folder + "20260101120000000.mpg\". ", 0), 0u) << message;
        EXPECT_TRUE(fs::is_regular_file(home + "/" + c.blocker)) << "the file in the way is left alone";
    }
}

}  // namespace
