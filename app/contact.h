// The maker's contact details, shown in the About box and in the customise
// message. Change them here only.
#pragma once

// Opens a chat with the contact number in the QQ messenger.
inline constexpr const char* kChatLink = "tencent://message/?uin=5802714693";
inline constexpr const char* kSupportEmail = "msv@meva.cn";
