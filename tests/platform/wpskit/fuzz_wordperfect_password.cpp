// Fuzz target: a password-protected WordPerfect document converted with its password supplied.
//
// The first byte chooses how the prompt is answered (bits 0-1: how many wrong passwords come
// first, 3 meaning the right one never comes; bit 2: the prompt gives up after the wrong ones;
// bit 3: the conversion is cancelled while it asks; bit 4: the answers come from the main queue,
// as the password window gives them). The password runs to the first NUL (at most
// 24 bytes); the rest is the document's text, which the builder protects with that password.
// Each run ends once; the prompt is opened and closed once and asked until an answer fits; the
// right answer never ends as protected, and no fitting answer always does.
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include <libwpd/libwpd.h>
#include <librevenge-stream/librevenge-stream.h>

#include "platform/foundation/dispatcher.h"
#include "platform/foundation/log.h"
#include "platform/revengekit/ConversionThreads.h"
#include "platform/wpdkit/QFWpdConverter.h"
#include "support/fuzz_input.h"
#include "support/wordperfect_builder.h"

namespace {

struct Answers : QFWpdConverterDelegate {
  std::vector<std::optional<std::string>> given;  // in turn
  bool cancelWhileAsking = false;
  bool onMainQueue = false;
  std::mutex mutex;
  int asked = 0, starts = 0, stops = 0, ends = 0;
  int32_t code = -1;
  std::shared_ptr<QFExportObject> exportObject;

  bool QFWpdConverterDelegate_answersPassword() const override { return true; }
  void QFWpdConverterDelegate_passwordStart(QFWpdConverter*) override { ++starts; }
  void QFWpdConverterDelegate_passwordStop(QFWpdConverter*) override { ++stops; }
  std::optional<std::string> QFWpdConverterDelegate_password(QFWpdConverter* converter) override {
    const size_t turn = static_cast<size_t>(asked++);
    const size_t lastTurn = std::min<size_t>(given.size(), QFWpdConverter::kPasswordAttempts) - 1;
    if (cancelWhileAsking && turn == lastTurn) converter->cancel();
    // A prompt on the main queue may still run after a cancel gave up waiting for it: it holds
    // its answer itself.
    auto answer = [given = turn < this->given.size() ? this->given[turn] : std::nullopt] { return given; };
    return onMainQueue ? converter->passwordFromMainQueue(answer) : answer();
  }
  void QFWpdConverterDelegate_converterEnd(int32_t c, std::shared_ptr<QFExportObject> e, QFWpdConverter*) override {
    std::lock_guard lock(mutex);
    ++ends;
    code = c;
    exportObject = std::move(e);
    foundation::Dispatcher::postMain([] {});  // wakes the main queue's wait for the end
  }
};

// Whether libwpd takes `password` for `document`.
bool fits(const std::string& document, const std::string& password) {
  librevenge::RVNGStringStream stream(reinterpret_cast<const unsigned char*>(document.data()),
                                      static_cast<unsigned>(document.size()));
  return libwpd::WPDocument::verifyPassword(&stream, password.c_str()) == libwpd::WPD_PASSWORD_MATCH_OK;
}

// The `n`th password libwpd does not take for `document`, if one is found.
std::optional<std::string> wrongFor(const std::string& document, const std::string& password, int n) {
  for (int c = 'A'; c <= 'Z'; ++c) {
    std::string wrong = password + static_cast<char>(c);
    if (!fits(document, wrong) && n-- == 0) return wrong;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int argc = 1;
  static char name[] = "wordperfect-password-fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {  // the converted document's fonts
    qputenv("QT_QPA_PLATFORM", "offscreen");
    foundation::setLogSink([](const foundation::LogRecord&) {});
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  if (size < 2) return 0;
  const unsigned flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string password = rest.substr(0, std::min<size_t>(nul, 24));
  // A password whose checksum is 0 reads as no protection.
  if (nul == std::string::npos || testsupport::wp5PasswordChecksum(password) == 0) return 0;
  const std::string document = testsupport::wp5File(rest.substr(nul + 1), password);
  // libwpd checks a password against the header its own way: some bytes it takes differently.
  if (!fits(document, password)) return 0;
  const auto path = testsupport::writeFuzzInput("protected.wp", reinterpret_cast<const std::uint8_t*>(document.data()),
                                                document.size());

  const int wrong = static_cast<int>(flags & 3);
  const bool givesUp = flags & 4;
  const bool rightComes = wrong < QFWpdConverter::kPasswordAttempts && !givesUp;
  auto answers = std::make_shared<Answers>();
  for (int i = 0; i < wrong; ++i) {
    answers->given.push_back(wrongFor(document, password, i));
    if (!answers->given.back()) return 0;
  }
  answers->given.push_back(rightComes ? std::optional<std::string>(password) : std::nullopt);
  answers->cancelWhileAsking = flags & 8;
  answers->onMainQueue = flags & 16;
  {
    auto converter = QFWpdConverter::converterWithType(QFConverterFormat::formatWithType(1, QString::fromStdString(path.string())));
    converter->setDelegate(answers);
    if (!converter->start()) std::abort();
  }  // the running conversion keeps itself alive

  // This thread is the main queue's.
  const auto ended = [&] {
    std::lock_guard lock(answers->mutex);
    return answers->ends > 0;
  };
  if (!foundation::Dispatcher::runMainUntil(ended, std::chrono::seconds(60))) std::abort();
  // Its thread ends too (what the thread holds is no leak of the run).
  if (!revengekit::waitConversionThreadsIdle(std::chrono::seconds(10))) std::abort();
  std::unique_lock lock(answers->mutex);
  if (answers->ends != 1) std::abort();
  if ((answers->code == QFConverterEndSucceeded) != (answers->exportObject != nullptr)) std::abort();
  if (answers->exportObject &&
      !answers->exportObject->myDic().value(NSPaperSizeDocumentAttribute).toSizeF().isValid())
    std::abort();
  // The header is the builder's, so the prompt always comes, once.
  if (answers->starts != 1 || answers->stops != 1) std::abort();
  if (answers->cancelWhileAsking) {
    if (answers->code != QFConverterEndCancelled) std::abort();
  } else if (rightComes) {
    if (answers->asked != wrong + 1 || answers->code == QFConverterEndPasswordRequired) std::abort();
  } else {
    if (answers->asked > QFWpdConverter::kPasswordAttempts || answers->code != QFConverterEndPasswordRequired) std::abort();
  }
  return 0;
}
