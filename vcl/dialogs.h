// Message boxes. Each runs a nested loop in the backend, in which timers and
// hot keys go on being handled, and returns when the user has closed it.
#pragma once

#include <string>

namespace vcl {

// Plain box with an OK button, captioned with the application's title.
void ShowMessage(const std::string& text);

enum class TMsgDlgType { mtInformation, mtError };

// A box of the given kind with an OK button; the platform supplies the caption
// of an information box.
void MessageDlg(const std::string& text, TMsgDlgType type);

}  // namespace vcl
