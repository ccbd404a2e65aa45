/*
 * Shows message boxes through one helper, which goes through the application when there is one and
 * straight to the backend otherwise.
 */
#include "dialogs.h"

#include "forms.h"

namespace vcl {

namespace {

void Box(const std::string& text, const std::string& caption, TMsgBoxKind kind) {
    if (!Application) {
        Backend().MessageBox(nullptr, text, caption, kind);
        return;
    }
    // What the handler changed so far shows while the box is up.
    Application->RepaintForms();
    // Going through the application blocks mouse input on its forms and passes the active form as
    // the owner.
    Application->MessageBox(Application->ActiveForm(), text, caption, kind);
}

std::string Title() { return Application ? Application->Title : std::string(); }

}  // namespace

void ShowMessage(const std::string& text) { Box(text, Title(), TMsgBoxKind::mbPlain); }

void MessageDlg(const std::string& text, TMsgDlgType type) {
    if (type == TMsgDlgType::mtInformation)
        Box(text, "Information", TMsgBoxKind::mbInformation);
    else
        Box(text, Title(), TMsgBoxKind::mbError);
}

}  // namespace vcl
