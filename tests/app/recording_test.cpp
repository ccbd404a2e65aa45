// Recording: start, ticks, stop, the file and its name, every failure and the
// state it leaves, modal boxes during a recording, and closing while recording.
#include "app_fixture.h"

#include <sys/wait.h>

#include <array>

#include "draw.h"
#include "scale.h"
#include "screen.h"

using namespace vcl;

namespace {

// FailedStart compares this as a prefix of the box text, so words after it would not fail the
// check. The \r separates the two lines inside the box.
const char* const kInitFailed = "Corvexa initialization failed.\rCheck the input parameters.";

// Runs the command in a shell and gathers what it writes to standard output. Error output is
// included only where the command itself adds 2>&1, and the exit status is dropped, so callers
// judge by the text. A pipe that cannot be opened gives an empty string, the same as a command
// that prints nothing.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    // fgets takes at most 255 characters at a time, so a longer line arrives in pieces that the +=
    // joins again.
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    pclose(p);
    return out;
}

// command -v prints the path of a tool it finds, and the && asks for ffmpeg only after ffprobe was
// found. With neither installed the output is empty and the answer is false.
bool HaveFfmpeg() { return Shell("command -v ffprobe && command -v ffmpeg").find("ffmpeg") != std::string::npos; }

TEST_F(Recorder, IdleRecordingIdle) {
    StartRecording();
    EXPECT_EQ(Recording, 1);
    EXPECT_EQ(Faces(), "Image2 Image3 Image14");
    ASSERT_NE(Mpeg, nullptr);
    EXPECT_TRUE(Mpeg->Initialized);
    EXPECT_EQ(Mpeg->Quantizer, 15);
    ASSERT_NE(FileStream, nullptr);
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_EQ(hl.TimerCount(), 1);
    // A successful start minimises the window. That is why the tests call Application->Restore()
    // before they stop such a recording, while a failed start, which leaves the window on screen,
    // is stopped without it.
    EXPECT_TRUE(win->Minimized);
    ASSERT_EQ(hl.CreatedFiles, std::vector<std::string>{RecordingName()});
    EXPECT_TRUE(std::filesystem::exists(RecordingName()));
    EXPECT_TRUE(hl.Boxes.empty());

    Application->Restore();
    StopRecording();
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Faces(), "Image14");
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(hl.TimerCount(), 0);
    EXPECT_TRUE(hl.Boxes.empty());
}

// The forms may go after the backend was unset: the main window's destructor
// needs none, and a recording still running is completed all the same.
TEST_F(Recorder, TheWindowGoesWithoutABackend) {
    hl.SetScreenSize(64, 48);
    StartRecording();
    hl.Advance(250);
    vcl::SetBackend(nullptr);
    EXPECT_NO_THROW(app.reset());
    EXPECT_EQ(Form1, nullptr);
    const auto bytes = ReadFile(RecordingName());
    EXPECT_EQ(CountStartCodes(bytes, 0x00), 7) << "the tick's picture and its six repeats, written out";
}

// The 20 bytes are the two MPEG-1 headers written before any picture: a sequence header (start
// code B3, 12 bytes without quantiser matrices) and a group header (B8, 8 bytes). Code 00 begins a
// picture, so its count is the number of pictures in the file.
TEST_F(Recorder, StartThenStopBeforeATickLeavesTheTwentyBytesOfInit) {
    StartRecording();
    EXPECT_EQ(std::filesystem::file_size(RecordingName()), 0u) << "still in the encoder's buffer";
    Application->Restore();
    StopRecording();
    auto bytes = ReadFile(RecordingName());
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(CountStartCodes(bytes, 0xB3), 1);
    EXPECT_EQ(CountStartCodes(bytes, 0xB8), 1);
    EXPECT_EQ(CountStartCodes(bytes, 0x00), 0);
}

// Every field is padded with zeros to a fixed width, the milliseconds to three digits: 2025, 7, 4,
// 8, 5, 3, 9 becomes 2025 07 04 08 05 03 009 without the gaps. The cases hold one-digit fields as
// well as the last moment of a day.
TEST_F(Recorder, FileNameIsTheLocalStartTimeBesideTheExecutable) {
    struct Case {
        TLocalTime t;
        const char* name;
    } cases[] = {
        {{2024, 1, 31, 23, 59, 59, 123}, "20240131235959123.mpg"},
        {{2025, 7, 4, 8, 5, 3, 9}, "20250704080503009.mpg"},
        {{2000, 12, 1, 0, 0, 0, 0}, "20001201000000000.mpg"},
    };
    for (const Case& c : cases) {
        hl.Time = c.t;
        // Emptied for each case, so that the size of 1 and entry 0 below belong to this start and
        // not to an earlier one.
        hl.CreatedFiles.clear();
        StartRecording();
        Application->Restore();
        StopRecording();
        ASSERT_EQ(hl.CreatedFiles.size(), 1u);
        EXPECT_EQ(hl.CreatedFiles[0], dir + "/" + c.name);
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + c.name));
    }
}

TEST_F(Recorder, EachTickAddsSevenPicturesAndTheFileDecodes) {
    hl.SetScreenSize(96, 64);
    // Taken before the start and compared after the stop: a context kept by the start or by a tick
    // would leave the second count higher.
    const int dcs = ScreenDCsInUse();
    StartRecording();
    // The timer's interval is 250 ms, so this is three ticks, and 3 * 7 = 21 pictures are expected
    // both as start codes and as decoded frames.
    hl.Advance(3 * 250);
    Application->Restore();
    StopRecording();
    EXPECT_EQ(ScreenDCsInUse(), dcs) << "every screen device context is given back";
    EXPECT_TRUE(hl.Boxes.empty());
    auto bytes = ReadFile(RecordingName());
    EXPECT_EQ(CountStartCodes(bytes, 0xB3), 1);
    EXPECT_EQ(CountStartCodes(bytes, 0x00), 21);
    // The skip stands after the checks on the raw bytes, so those still run on a machine without
    // the tools.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffprobe not installed";
    // With -count_frames ffprobe decodes the stream to count its frames instead of trusting a
    // header. The 2>&1 mixes any decoder message into the compared text, so a file that decodes
    // with errors fails the comparison.
    std::string probe = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                            RecordingName() + "' 2>&1");
    EXPECT_EQ(probe, "mpeg1video,96,64,21\n");
}

// Records one tick, lets ffmpeg turn the first picture into grey bytes and samples single points.
// The bounds of 60 and 200 leave room for what lossy coding does to a background of 32 and a white
// cursor.
TEST_F(Recorder, TheGrabHoldsTheScreenWithTheCursorClippedAtTheEdge) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    hl.SetScreenSize(64, 48);
    FillRect(hl.ScreenImage, BitmapRect(hl.ScreenImage), 0x202020);
    hl.Cursor.Visible = true;
    hl.Cursor.Width = hl.Cursor.Height = 16;
    // A hot spot away from 0,0 makes a wrong shift visible. Moved by 8, the image would start at
    // (48, 32) instead of (56, 40) and cover (52, 36), which is checked to be dark.
    hl.Cursor.HotX = hl.Cursor.HotY = 8;
    hl.Cursor.Argb.assign(16 * 16, 0xFFFFFFFF);
    Approach(100, 70);
    Click(100, 70);  // level 1, the finest quantiser
    StartRecording();
    // The 16 x 16 image would reach (71, 55), but the screen ends at (63, 47). Sampling (63, 47),
    // the last pixel, shows that the visible part is drawn right up to the corner.
    hl.CursorAt = {56, 40};  // the image's top-left; only 8 x 8 of it lies on the screen
    hl.Advance(250);
    Application->Restore();
    StopRecording();
    std::string raw = dir + "/frame.gray";
    // Raw grey video has no header and one byte per pixel, so the single frame must be exactly 64
    // * 48 = 3072 bytes.
    Shell("ffmpeg -v error -y -i '" + RecordingName() + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + raw + "' 2>&1");
    auto y = ReadFile(raw);
    ASSERT_EQ(y.size(), 64u * 48u);
    // Rows follow each other without padding: (60, 44) is byte 44 * 64 + 60 = 2876.
    auto at = [&](int px, int py) { return static_cast<int>(y[static_cast<std::size_t>(py) * 64 + px]); };
    EXPECT_GT(at(60, 44), 200) << "cursor drawn right of and below its position";
    EXPECT_GT(at(63, 47), 200);
    EXPECT_LT(at(52, 36), 60) << "no hot-spot shift up and left";
    EXPECT_LT(at(10, 10), 60);
}

// A screen wider than 4095 records at the scaled size: each grab, with the
// cursor drawn in at its size on the screen, shrunk, then coded as any grab.
// The second tick's cursor has moved: nothing of the first stays.
TEST_F(Recorder, AScreenBeyond4095IsRecordedScaledWithTheCursorDrawnFirst) {
    hl.SetScreenSize(4200, 60);
    hl.Cursor.Visible = true;
    hl.Cursor.Width = hl.Cursor.Height = 16;
    hl.Cursor.Argb.assign(16 * 16, 0xFFFFFFFF);
    const TPoint at[2] = {{4190, 40}, {300, 10}};  // the first with 10 x 16 of it on the screen
    StartRecording();
    for (const TPoint& p : at) {
        hl.CursorAt = p;
        hl.Advance(250);
    }
    Application->Restore();
    StopRecording();
    EXPECT_TRUE(hl.Boxes.empty());

    auto coded = [&](bool cursor) {
        TMemoryStream out;
        auto mpeg = std::make_unique<TMpeg>();
        mpeg->Init(4095, 59, 15, 1, &out);
        for (const TPoint& p : at) {
            TBitmap screen = hl.ScreenImage, scaled;
            TDeviceContext dc(&screen);
            if (cursor) DrawCursor(&dc, p.X, p.Y, hl.Cursor);
            ScaleBitmap(screen, scaled, MakeScalePlan(4200, 60, 4095, 59));
            mpeg->AddFrame(&scaled);
            mpeg->AddSkippedFrames(6);
        }
        mpeg.reset();  // writes out the rest
        return out.Bytes();
    };
    const std::vector<std::uint8_t> want = coded(true);
    ASSERT_NE(want, coded(false)) << "the cursor shows in the pictures";
    const std::vector<unsigned char> got = ReadFile(RecordingName());
    ASSERT_GT(got.size(), 7u);
    // The sequence header's 12-bit width and height: 4095 x 59.
    EXPECT_EQ(got[4], 0xFF);
    EXPECT_EQ(got[5], 0xF0);
    EXPECT_EQ(got[6], 0x3B);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << "the streams of the scaled grabs";
}

// The screen kept between ticks, read again where the source reports changes,
// records the stream a full grab of every tick records, byte for byte: a
// desktop session (a window typed into, one moved, the cursor moving and
// hiding), on a screen of whole blocks, one of odd size and one scaled down.
TEST_F(Recorder, ReportedChangesRecordWhatFullGrabsRecord) {
    struct TStep {
        TRect Fill;
        std::uint32_t Colour;
        TPoint Cursor;
        bool CursorShown;
    };
    const std::vector<TStep> session = {
        {{10, 10, 12, 22}, 0x101010, {5, 5}, true},     {{20, 10, 22, 22}, 0x101010, {6, 5}, true},
        {{0, 0, 0, 0}, 0, {40, 30}, true},              {{30, 40, 90, 80}, 0xC04020, {40, 30}, true},
        {{30, 40, 90, 80}, 0xC04020, {40, 30}, false},  {{79, 47, 80, 48}, 0x00FF00, {70, 44}, true},
        {{0, 0, 4200, 60}, 0x808080, {4190, 50}, true}, {{15, 15, 17, 17}, 0xFFFFFF, {15, 15}, true},
    };
    for (const TPoint screen : {TPoint{96, 64}, TPoint{81, 49}, TPoint{4200, 60}}) {
        SCOPED_TRACE(std::to_string(screen.X) + "x" + std::to_string(screen.Y));
        auto record = [&](bool reports) {
            hl.SetScreenSize(screen.X, screen.Y);
            hl.Cursor.Width = hl.Cursor.Height = 12;
            hl.Cursor.Argb.assign(144, 0xC0404040);
            hl.ScreenCapture.ReportsDamage = reports;
            hl.ScreenCapture.Damage.clear();
            hl.CreatedFiles.clear();
            StartRecording();
            for (const TStep& step : session) {
                FillRect(hl.ScreenImage, step.Fill, step.Colour);
                hl.ScreenCapture.Damage.push_back(step.Fill);
                hl.CursorAt = step.Cursor;
                hl.Cursor.Visible = step.CursorShown;
                hl.Advance(250);
            }
            Application->Restore();
            StopRecording();
            EXPECT_TRUE(hl.Boxes.empty());
            return ReadFile(RecordingName());
        };
        const std::vector<unsigned char> full = record(false), followed = record(true);
        EXPECT_GT(full.size(), 20u + session.size() * 7);
        EXPECT_TRUE(followed == full) << "the same stream, byte for byte";
    }
}

// One way for a start to fail. arrange runs before StartRecording and spoils the executable's path
// or the screen size; messageStart is the beginning of the expected box text.
struct TFailedStart {
    const char* what;
    std::function<void(Recorder*, THeadlessBackend&, const std::string& dir)> arrange;
    const char* messageStart;
    // True when the failure comes after the file was created: the stream then exists until Stop
    // and an empty file stays behind. False when creating the file is itself what fails, so there
    // is neither stream nor file.
    bool fileOpen;
};

// The parameter is an index into the table inside the test, so the range given to the suite has to
// match the number of rows there.
class FailedStart : public Recorder, public ::testing::WithParamInterface<int> {};

TEST_P(FailedStart, ShowsTheMessageAndStopReturnsToIdle) {
    static const TFailedStart cases[] = {
        {"missing folder", [](Recorder*, THeadlessBackend& hl, const std::string& d) { hl.Exe = d + "/gone/msv"; },
         "Cannot create file \"", false},
        {"a file where the folder should be",
         [](Recorder*, THeadlessBackend& hl, const std::string& d) {
             std::ofstream(d + "/plain") << "x";
             hl.Exe = d + "/plain/msv";
         },
         "Cannot create file \"", false},
        // Wider or taller than 4095 is recorded scaled; a screen without
        // width or height still fails in Init.
        {"screen without width", [](Recorder*, THeadlessBackend& hl, const std::string&) { hl.SetScreenSize(0, 8); },
         kInitFailed, true},
        {"screen without height", [](Recorder*, THeadlessBackend& hl, const std::string&) { hl.SetScreenSize(8, 0); },
         kInitFailed, true},
    };
    const TFailedStart& c = cases[GetParam()];
    c.arrange(this, hl, dir);
    StartRecording();
    ASSERT_EQ(hl.Boxes.size(), 1u) << c.what;
    EXPECT_EQ(hl.Boxes[0].Text.rfind(c.messageStart, 0), 0u) << hl.Boxes[0].Text;
    EXPECT_EQ(hl.Boxes[0].Caption, "MevaScreenVideo1.0");
    EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbError);
    if (!c.fileOpen) {
        ASSERT_EQ(hl.CreatedFiles.size(), 1u);
        EXPECT_NE(hl.Boxes[0].Text.find("\"" + hl.CreatedFiles[0] + "\""), std::string::npos)
            << "the full path in quotes";
    }
    // Failed start: the recording face shows, nothing ticks, the window stays on screen.
    EXPECT_EQ(Recording, 1);
    EXPECT_EQ(Faces(), "Image2 Image3 Image14");
    ASSERT_NE(Mpeg, nullptr);
    EXPECT_FALSE(Mpeg->Initialized);
    EXPECT_EQ(FileStream != nullptr, c.fileOpen);
    EXPECT_EQ(hl.TimerCount(), 0);
    EXPECT_FALSE(win->Minimized);
    hl.Advance(1000);
    EXPECT_EQ(hl.Boxes.size(), 1u);

    StopRecording();
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Faces(), "Image14");
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_EQ(hl.Boxes.size(), 1u) << "Stop of a failed start raises nothing";
    if (c.fileOpen) {
        EXPECT_EQ(std::filesystem::file_size(RecordingName()), 0u) << "left on disk, empty";
    } else {
        EXPECT_FALSE(std::filesystem::exists(hl.CreatedFiles[0]));
    }
}

// Gives the indices 0 to 3, one for each row of the table; a new row needs a higher end value
// here.
INSTANTIATE_TEST_SUITE_P(Causes, FailedStart, ::testing::Range(0, 4));

// The capture source is held from Start to Stop, also through a failed start.
TEST_F(Recorder, CaptureSourceIsOpenFromStartToStop) {
    EXPECT_FALSE(hl.ScreenCapture.IsOpen);
    StartRecording();
    EXPECT_TRUE(hl.ScreenCapture.IsOpen);
    hl.Advance(250);
    Application->Restore();
    StopRecording();
    EXPECT_FALSE(hl.ScreenCapture.IsOpen);
    // Still one open after a tick: grabbing uses the source that Start opened and does not open it
    // again.
    EXPECT_EQ(hl.ScreenCapture.Opens, 1);
    EXPECT_EQ(hl.ScreenCapture.Closes, 1);

    hl.Exe = dir + "/gone/msv";  // the file cannot be created
    StartRecording();
    ASSERT_EQ(hl.Boxes.size(), 1u);
    EXPECT_TRUE(hl.ScreenCapture.IsOpen);
    StopRecording();
    EXPECT_FALSE(hl.ScreenCapture.IsOpen);
    EXPECT_EQ(hl.ScreenCapture.Closes, 2);
}

// The source ends by itself while recording (the desktop stopped sharing the
// screen): Stop's road, a complete file, one box saying why; an end told when
// no recording runs is not shown.
TEST_F(Recorder, ACaptureThatEndsStopsTheRecordingOnce) {
    hl.SetScreenSize(64, 48);
    // ASSERT and not EXPECT, because the next line calls the handler.
    ASSERT_TRUE(hl.ScreenCapture.OnEnded) << "the window listens for the end";
    hl.ScreenCapture.OnEnded("nothing runs");
    EXPECT_TRUE(hl.Boxes.empty());
    StartRecording();
    hl.Advance(2 * 250);
    // The cast often ends because the session does: an end of the session
    // while the box is up still names the file that was completed.
    std::string endedInsideBox = "not asked";
    // A pushed step runs inside the loop of the next box, so it has to be queued before the call
    // that opens the box. The starting text "not asked" tells a step that never ran from one that
    // got an empty name.
    hl.Push([&] { endedInsideBox = win->Events->NativeEndSession(); });
    hl.ScreenCapture.OnEnded("The desktop ended the screen cast.");
    EXPECT_EQ(endedInsideBox, RecordingName());
    EXPECT_EQ(win->Events->NativeEndSession(), "") << "once the box is read, nothing is left to name";
    ASSERT_EQ(BoxTexts(),
              std::vector<std::string>{"The desktop ended the screen cast.\rThe recording was stopped; its file is complete."});
    EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbError);
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_EQ(hl.TimerCount(), 0);
    EXPECT_FALSE(hl.ScreenCapture.IsOpen);
    EXPECT_EQ(hl.ScreenCapture.Closes, 1);
    // Written out whole: both ticks, seven pictures each.
    const auto bytes = ReadFile(RecordingName());
    EXPECT_EQ(CountStartCodes(bytes, 0x00), 14);
    // Later words of the same end change nothing.
    hl.ScreenCapture.OnEnded("The desktop ended the screen cast.");
    // Two more intervals: a timer left running would tick here and show up as another box or as
    // changed bytes.
    hl.Advance(500);
    EXPECT_EQ(hl.Boxes.size(), 1u);
    EXPECT_EQ(ReadFile(RecordingName()), bytes);
}

// A source whose user refuses the capture: one error box, still idle, no file.
TEST_F(Recorder, RefusedCaptureLeavesIdleWithoutAFile) {
    hl.ScreenCapture.Refusal = "The screen capture was not allowed";
    StartRecording();
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"The screen capture was not allowed"});
    EXPECT_EQ(hl.Boxes[0].Kind, TMsgBoxKind::mbError);
    EXPECT_EQ(Recording, 0);
    // Image3, the recording face, is missing from the list, so the window still looks idle.
    EXPECT_EQ(Faces(), "Image2 Image14") << "the start face stays usable";
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_TRUE(hl.CreatedFiles.empty());
    EXPECT_EQ(hl.TimerCount(), 0);
    EXPECT_FALSE(win->Minimized);
    EXPECT_FALSE(hl.ScreenCapture.IsOpen);

    // The second start shows that a refusal leaves nothing behind that blocks a later recording,
    // and the box count of 1 at the end that this one raised no error.
    hl.ScreenCapture.Refusal.clear();
    StartRecording();
    EXPECT_EQ(Recording, 1);
    EXPECT_TRUE(std::filesystem::exists(RecordingName()));
    Application->Restore();
    StopRecording();
    EXPECT_EQ(hl.Boxes.size(), 1u);
}

// Also where the screen goes from beyond 4095 pixels to within, or back:
// the size of the scaled picture differs from the one the recording began
// with, or the screen's size does. Once the size is back, ticks record again.
TEST_F(Recorder, DisplaySizeChangeFailsEveryTickUntilStop) {
    struct TCase {
        int W, H, OtherW, OtherH;
    };
    for (const TCase& c : {TCase{64, 48, 80, 48}, TCase{4200, 60, 64, 48}, TCase{64, 48, 4200, 60},
                           TCase{4200, 60, 4400, 60}}) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " then " + std::to_string(c.OtherW) + "x" +
                     std::to_string(c.OtherH));
        hl.Boxes.clear();
        std::filesystem::remove(RecordingName());
        hl.SetScreenSize(c.W, c.H);
        const int dcs = ScreenDCsInUse();
        StartRecording();
        hl.Advance(250);
        hl.SetScreenSize(c.OtherW, c.OtherH);
        hl.Advance(3 * 250);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>(3, "Corvexa: Bitmap has different size"));
        EXPECT_EQ(hl.TimerCount(), 1) << "the timer stays enabled";
        EXPECT_EQ(Recording, 1);
        EXPECT_EQ(ScreenDCsInUse(), dcs) << "released also when the encoder raises";
        hl.SetScreenSize(c.W, c.H);
        hl.Advance(250);
        EXPECT_EQ(hl.Boxes.size(), 3u) << "the size is back: no more boxes";
        Application->Restore();
        StopRecording();
        EXPECT_EQ(hl.Boxes.size(), 3u);
        EXPECT_EQ(CountStartCodes(ReadFile(RecordingName()), 0x00), 14) << "what was written before stays";
    }
}

TEST_F(Recorder, DiskFullFailsTheTickAndLaterTicksTryAgain) {
    hl.SetScreenSize(320, 240);  // a picture fills the 4096-byte buffer at once
    // Writes fail from the first one on; 0 switches the failure off again. The second tick adds
    // one more box, which shows that the error ended neither the timer nor the recording.
    hl.FailWritesFrom = 1;
    StartRecording();
    hl.Advance(250);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Stream write error"});
    hl.Advance(250);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, "Stream write error"));
    EXPECT_EQ(hl.TimerCount(), 1);
    EXPECT_EQ(Recording, 1);
    EXPECT_EQ(std::filesystem::file_size(RecordingName()), 0u);
}

// The error box runs a message loop, and timers fire in it. Stop therefore has to switch the timer
// off and free the encoder and the stream before the box appears; the pushed step lets eight
// intervals pass inside the box to prove it.
TEST_F(Recorder, WriteFailureAtStopStillFreesEverythingAndNeverTicksAgain) {
    hl.FailWritesFrom = 1;  // the 20 bytes of Init are the first write, at Stop
    StartRecording();
    Application->Restore();
    // The -1 values would remain if the step never ran, so the checks below cannot pass by
    // accident.
    int boxesInsideBox = -1;
    int timersInsideBox = -1;
    hl.Push([&] {
        hl.Advance(2000);  // a tick now would reach the destroyed encoder
        boxesInsideBox = static_cast<int>(hl.Boxes.size());
        timersInsideBox = hl.TimerCount();
    });
    StopRecording();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Stream write error"});
    EXPECT_EQ(boxesInsideBox, 1);
    EXPECT_EQ(timersInsideBox, 0);
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Faces(), "Image14");
    EXPECT_EQ(std::filesystem::file_size(RecordingName()), 0u);
    // The file is closed: it can be removed and created anew.
    std::filesystem::remove(RecordingName());
    hl.FailWritesFrom = 0;
    StartRecording();
    Application->Restore();
    StopRecording();
    EXPECT_EQ(std::filesystem::file_size(RecordingName()), 20u);
}

TEST_F(Recorder, ALevelChosenDuringARecordingWaitsForTheNextStart) {
    StartRecording();
    Application->Restore();
    Approach(200, 70);
    Click(200, 70);  // level 5
    EXPECT_EQ(Quality, 30);
    // Clicking a level changes Quality at once, but the encoder took its quantiser at Start: it
    // keeps 15 until the next start creates one with 30.
    EXPECT_EQ(Mpeg->Quantizer, 15);
    StopRecording();
    hl.Time.Second = 0;
    StartRecording();
    EXPECT_EQ(Mpeg->Quantizer, 30);
}

// Modal loops still deliver timer ticks. Four ticks run under the About box and two under the
// Alt+F8 box, giving 7 * 6 = 42 pictures; the two failing ticks between them add none.
TEST_F(Recorder, ModalBoxesDoNotPauseTheRecording) {
    hl.SetScreenSize(64, 48);
    StartRecording();
    Application->Restore();
    // The About box: four ticks while it is open.
    hl.Push([&] { hl.Advance(1000); });
    hl.Push([&] { hl.RequestClose(hl.FindWindow("关于")); });
    Click(60, 20);
    // An error box of a failing tick, and another failing tick over it.
    hl.Push([&] {
        // The steps nest. This one runs in the first error box, and its tick opens a second one,
        // whose loop takes the next step and answers the upper box. Only then does control return
        // here, and the last step answers the lower box.
        EXPECT_EQ(hl.OpenBoxes(), 1);
        hl.Advance(250);
    });
    hl.Push([&] {
        EXPECT_EQ(hl.OpenBoxes(), 2);
        hl.AnswerBox();
    });
    hl.Push([&] { hl.AnswerBox(); });
    hl.SetScreenSize(65, 48);
    hl.Advance(250);
    EXPECT_EQ(hl.OpenBoxes(), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, "Corvexa: Bitmap has different size"));
    // Back to the size the encoder was started with, or the ticks under the next box would fail
    // too.
    hl.SetScreenSize(64, 48);
    // The Alt+F8 box.
    hl.Push([&] { hl.Advance(500); });
    hl.PressHotKey(1, 0x77);
    StopRecording();
    EXPECT_EQ(CountStartCodes(ReadFile(RecordingName()), 0x00), 7 * (4 + 2));
}

// The parameter chooses the way out: true clicks the close face, false sends the window a close
// request.
class CloseWhileRecording : public Recorder, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseWhileRecording, StopsFirstSoTheFileIsComplete) {
    const bool byCloseFace = GetParam();
    hl.SetScreenSize(64, 48);
    hl.Push([&] {
        StartRecording();
        hl.Advance(500);
        Application->Restore();
        if (byCloseFace) {
            Approach(230, 10);
            Click(230, 10);
        } else {
            hl.RequestClose(win);
        }
    });
    // Steps run in order inside Application->Run(). The first one closes the program, so the loop
    // must return before it takes this one.
    hl.Push([&] { ADD_FAILURE() << "the program must have ended"; });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_EQ(hl.TimerCount(), 0);
    auto bytes = ReadFile(RecordingName());
    EXPECT_EQ(CountStartCodes(bytes, 0x00), 14);
    EXPECT_GT(bytes.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseWhileRecording, ::testing::Values(true, false));

// The failed stop has already freed the encoder and reset the state when its box shows. The second
// close therefore finds no recording to stop and ends the program, although writes would still
// fail.
TEST_F(Recorder, CloseWhoseStopFailsShowsTheErrorAndKeepsTheWindow) {
    hl.FailWritesFrom = 1;
    StartRecording();
    Application->Restore();
    hl.RequestClose(win);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Stream write error"});
    EXPECT_FALSE(Application->Terminated()) << "the user sees why, and may close again";
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Mpeg, nullptr);
    hl.RequestClose(win);
    EXPECT_TRUE(Application->Terminated());
}

// The session ends under the program (logout, shutdown, the display gone):
// the recording is completed at once, without a box, and the backend learns
// which file it was. Nothing happens when no recording runs.
TEST_F(Recorder, TheEndOfTheSessionCompletesTheRecordingWithoutABox) {
    hl.SetScreenSize(64, 48);
    EXPECT_EQ(win->Events->NativeEndSession(), "");
    StartRecording();
    hl.Advance(500);
    // Read after the two ticks, so that only painting done by the end of the session itself could
    // change it.
    const int presented = win->PresentCount;
    EXPECT_EQ(win->Events->NativeEndSession(), RecordingName());
    EXPECT_EQ(win->PresentCount, presented) << "the display may be gone: nothing is painted";
    EXPECT_TRUE(hl.Boxes.empty());
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_EQ(hl.TimerCount(), 0);
    auto bytes = ReadFile(RecordingName());
    EXPECT_EQ(CountStartCodes(bytes, 0x00), 14);
    EXPECT_EQ(win->Events->NativeEndSession(), "") << "a second end finds nothing to complete";
    EXPECT_EQ(ReadFile(RecordingName()), bytes);

    // A write that fails on the way out: no box either, and nothing left open.
    std::filesystem::remove(RecordingName());
    hl.FailWritesFrom = 1;
    Application->Restore();
    StartRecording();
    ASSERT_EQ(Recording, 1);
    // Without a box the error text goes to standard error. The capture has to surround the call,
    // and the returned name is empty because no file was completed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(win->Events->NativeEndSession(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Stream write error\n");
    EXPECT_TRUE(hl.Boxes.empty());
    EXPECT_EQ(Recording, 0);
    EXPECT_EQ(Mpeg, nullptr);
    EXPECT_EQ(FileStream, nullptr);
    EXPECT_EQ(hl.TimerCount(), 0);
}

}  // namespace
