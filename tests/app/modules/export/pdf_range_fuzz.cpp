// Fuzz target: bytes as an open PDF, a run of whose pages Save As writes as a new PDF (pages
// copied through qpdf) with the user's turns. The export ends once; it writes the file exactly
// when it succeeds, with the run's pages at their turns, and leaves nothing else in the folder.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QVariant>
#include <poppler-qt6.h>

#include <cstdint>
#include <cstdlib>

#include "core/Format.h"
#include "export_test_util.h"
#include "modules/export/XVConverter.h"
#include "platform/foundation/log.h"
#include "platform/pdfkit/PDFDocument.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (foundation::setLogSink([](const foundation::LogRecord&) {}),
                       Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()), true);
  (void)quiet;
  const QString source = QString::fromStdString(testsupport::writeFuzzInput("in.pdf", data, size).string());
  const QString folder = QString::fromStdString((testsupport::fuzzScratch() / "out").string());
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);

  auto document = pdfkit::PDFDocument::initWithURL(source);
  if (!document || document->pageCount() < 1 || document->pageCount() > 256) return 0;  // a bounded run per input
  // The run and the user's turns follow from the input's size, so the sample files stay PDFs.
  const int count = document->pageCount();
  const int first = static_cast<int>(size % static_cast<std::size_t>(count));
  const int last = std::min(count - 1, first + static_cast<int>(size / 7 % 8));
  QList<int> turns;
  for (int i = first; i <= last; ++i) {
    pdfkit::PDFPage* page = document->pageAtIndex(i);
    if ((size >> (i - first)) & 1) page->setRotation(page->rotation() + 90 * (1 + i % 3));
    turns << page->rotation();
  }

  auto recorder = std::make_shared<exporttest::ConverterRecorder>();
  auto converter = XVConverter::converterWithFormat(Format::formatNamed(QStringLiteral("PDF")));
  converter->setOutFilePath(source);
  converter->setDelegate(recorder);
  converter->setConvertDocument(document.get());
  converter->setOutDirector(folder);
  converter->setOutFileName(QStringLiteral("Range"));
  converter->setConvertStartPage(first, last);
  converter->startConvert();
  if (!recorder->reports.waitEnd() || !converter->waitUntilEnded(std::chrono::seconds(60))) std::abort();

  std::lock_guard lock(recorder->reports.mutex);
  const QString out = folder + QStringLiteral("/Range.pdf");
  const bool success = *recorder->reports.end;
  if (recorder->reports.ends != 1) std::abort();
  if (success != QFile::exists(out)) std::abort();  // a file exactly when it succeeds
  if (!success && converter->errorInfo().isEmpty()) std::abort();  // a failure says why
  if (QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot).size() != (success ? 1 : 0))
    std::abort();  // nothing else is left
  if (success) {
    if (recorder->reports.urls != QList<QUrl>{QUrl::fromLocalFile(out)}) std::abort();
    auto written = pdfkit::PDFDocument::initWithURL(out);
    if (!written || written->pageCount() != last - first + 1) std::abort();
    for (int i = 0; i < written->pageCount(); ++i) {
      // A page that does not load (no page object) has no turn to keep.
      if (document->pageAtIndex(first + i)->size().isValid() && written->pageAtIndex(i)->rotation() != turns[i])
        std::abort();
    }
  }
  return 0;
}
