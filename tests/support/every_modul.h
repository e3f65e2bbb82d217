#pragma once
// Every format's module registered with the factory from the program's own code (no plugins),
// for the test and bench programs that link all of them.

#include "modules/djvu/DjVuModul.h"
#include "modules/pdf/PDFModul.h"
#include "modules/visio/VisioModul.h"
#include "modules/winmail/WinmailModul.h"
#include "modules/works/RichTextModuls.h"
#include "modules/xps/XPSModul.h"

namespace testsupport {

inline void registerEveryModul() {
  PDFModul::registerModul();
  registerRichTextModuls();
  XPSModul::registerModul();
  DjVuModul::registerModul();
  VisioModul::registerModul();
  WinmailModul::registerModul();
}

}  // namespace testsupport
