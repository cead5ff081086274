#pragma once

// The one entry point of the wx plugin, looked up by name once it is loaded.
// Texts go in as UTF-8; the answer comes back as one of these codes.
enum TkWxAnswer { TkWxYes = 0, TkWxNo = 1, TkWxDismissed = 2, TkWxUnavailable = 3 };

extern "C" int tk_wx_ask(const char *titleUtf8, const char *questionUtf8);
using TkWxAskFunction = int (*)(const char *, const char *);
inline constexpr const char *TkWxAskSymbol = "tk_wx_ask";
