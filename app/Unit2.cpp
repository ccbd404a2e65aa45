/*
 * Builds the About dialog in code: a panel fills the client area and carries the picture and four
 * labels, of which Label13 opens the chat link when clicked. The main window shows the dialog
 * modally through the global Form2.
 */
#include "Unit2.h"

#include <exception>

#include "contact.h"
#include "skin.h"

using namespace vcl;

TForm2* Form2 = nullptr;

namespace {

// The form is the label's owner while the panel is its parent, so left and top count from the
// panel's corner.
TLabel* NewLabel(TForm2* form, TPanel* panel, int left, int top, int width, int height, const std::string& caption) {
    auto* label = new TLabel(form);
    label->SetParent(panel);
    label->SetBounds(left, top, width, height);
    label->Caption = caption;
    label->Transparent = true;  // the panel's colour, as a label of the panel's colour would show
    return label;
}

// Returns a fresh font by value, so a caller can make its own label bold or underlined without
// touching the others.
TFont SansSerif(int height) {
    TFont f;
    f.Name = "MS Sans Serif";
    f.Height = height;
    return f;
}

}  // namespace

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {
    BorderStyle = TFormBorderStyle::bsDialog;
    SetCaption("关于");
    ClientWidth = 249;
    ClientHeight = 76;
    Color = clBtnFace;
    Font = SansSerif(11);
    Position = TPosition::poDesktopCenter;

    Panel4 = new TPanel(this);
    Panel4->SetParent(this);
    Panel4->SetBounds(0, 0, 249, 76);
    Panel4->Color = clActiveBorder;

    Image2 = new TImage(this);
    Image2->SetParent(Panel4);
    Image2->SetBounds(1, 1, 79, 73);
    Image2->Picture = SkinPicture("About");

    Label10 = NewLabel(this, Panel4, 89, 8, 160, 19, "Meva Screen Video 1.0");
    // Detached from the parent's font first, so that the larger bold font belongs to this label
    // alone.
    Label10->ParentFont = false;
    Label10->Font = SansSerif(13);
    Label10->Font.Bold = true;

    Label12 = NewLabel(this, Panel4, 89, 56, 156, 13, "Meva Software Corporation");

    Label13 = NewLabel(this, Panel4, 89, 27, 97, 13, "QQ:5802714693");
    Label13->ParentFont = false;
    Label13->Font = SansSerif(11);
    Label13->Font.Underline = true;
    Label13->Cursor = TCursor::crHandPoint;
    Label13->OnClick = [this](TObject* s) { Label13Click(s); };

    Label14 = NewLabel(this, Panel4, 89, 42, 127, 13, std::string("Email:") + kSupportEmail);
    Label14->ParentFont = false;
    Label14->Font = SansSerif(11);
}

TForm2::~TForm2() {
    // Another instance may have taken over the global, which then must keep its value.
    if (Form2 == this) Form2 = nullptr;
}

void TForm2::Label13Click(TObject*) {
    // No messenger, or the shell refuses: nothing to tell the user.
    try {
        Backend().ShellOpen(Handle(), kChatLink);
    } catch (...) {
    }
}
