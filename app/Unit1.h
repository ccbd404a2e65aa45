// The main window: the skinned borderless form with its hover faces, quality
// levels, hot key and the recording control with its screen capture.
#pragma once

#include <cstdint>
#include <string>

#include "classes.h"
#include "forms.h"
#include "mpeg.h"
#include "scale.h"
#include "screen.h"

class TForm1 : public vcl::TForm {
public:
    explicit TForm1(vcl::TComponent* AOwner);
    ~TForm1() override;

    vcl::TImage* Image1;
    vcl::TLabel* Label6;
    vcl::TTimer* Timer1;
    vcl::TImage* Image2;
    vcl::TImage* Image3;
    vcl::TImage* Image4;
    vcl::TImage* Image5;
    vcl::TImage* Image6;
    vcl::TImage* Image7;
    vcl::TImage* Image8;
    vcl::TImage* Image9;
    vcl::TImage* Image10;
    vcl::TImage* Image11;
    vcl::TLabel* Label1;
    vcl::TImage* Image12;
    vcl::TImage* Image13;
    vcl::TImage* Image14;
    vcl::TImage* Image15;
    vcl::TImage* Image16;
    vcl::TLabel* Label2;

    void FormCreate(vcl::TObject* Sender);
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    std::string FormEndSession(vcl::TObject* Sender);
    void WMHotKey(int id, std::uint32_t lParam);
    void Image1MouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void Image1MouseMove(vcl::TObject* Sender, vcl::TShiftState Shift, int X, int Y);
    void Image3MouseMove(vcl::TObject* Sender, vcl::TShiftState Shift, int X, int Y);
    void Image2Click(vcl::TObject* Sender);  // Start
    void Image4Click(vcl::TObject* Sender);  // Stop
    void Image5Click(vcl::TObject* Sender);
    void Image6Click(vcl::TObject* Sender);
    void Image7Click(vcl::TObject* Sender);
    void Image8Click(vcl::TObject* Sender);
    void Image9Click(vcl::TObject* Sender);
    void Image10Click(vcl::TObject* Sender);
    void Image11Click(vcl::TObject* Sender);
    void Label6Click(vcl::TObject* Sender);
    void Label2Click(vcl::TObject* Sender);
    void Timer1Timer(vcl::TObject* Sender);

    void CaptureScreen();
    // The capture source ended by itself while a recording may run.
    void CaptureEnded(const std::string& why);

private:
    std::string FEndedRecording;  // completed when the capture ended, while its box is up
    vcl::TScreenFrame FScreen;    // the screen as the last tick left it
    TScaledScreen FScaled;        // its picture shrunk, for a screen beyond 4095 pixels
    void SelectLevel(int level);  // 1 to 5
};

// State of the unit, shared by the recording and the window.
extern TMpeg* Mpeg;
extern TStream* FileStream;
extern std::int32_t Recording;
extern std::int32_t Quality;
extern std::int32_t HotKeyId;
extern std::int32_t DragX;
extern std::int32_t DragY;
extern TForm1* Form1;

// Puts the state above back as at program start; StartProgram does it, for
// a process that starts the program more than once (the tests).
void ResetUnit1();

// Quantiser scale of each quality level, 1 to 5.
inline constexpr std::int32_t kLevelQuality[5] = {3, 7, 15, 22, 30};
