/*
 * Imports XPS documents by converting them through an XPS converter into the output path, and then
 * shows the result as the PDF module does. doStartImport builds the converter's format and
 * parameters, adds the document as source when it opens, and starts the converter with this module
 * as delegate. The delegate callbacks forward start and progress and, at the end, either finish
 * the import or report a failure with the best reason known. converter_ is guarded by mutex_ so
 * stopImport can cancel from another thread.
 */
#include "modules/xps/XPSModul.h"

#include "core/XVBaseFunction.h"
#include "core/XVErrorTexts.h"
#include "platform/xpskit/XpsPackage.h"

XPSModul::XPSModul(const QString& filePath) : PDFModul(filePath) {}

XPSModul::~XPSModul() {
  std::lock_guard lock(mutex_);
  converter_.reset();
}

void XPSModul::registerModul() {
  DocumentModul::registerModuleClass(Kind::XPS, [](const QString& path) -> std::shared_ptr<ImportInterface> {
    // A ".vsx" file that is not an XPS package is declined with nullptr, leaving it for another
    // module.
    if (XVBaseFunction::extensionEquals(XVBaseFunction::extensionOfPath(path), QStringLiteral("vsx")) &&
        !xpskit::isXpsPackage(path.toStdString()))
      return nullptr;
    return std::make_shared<XPSModul>(path);
  });
}

std::shared_ptr<DocumentViewController> XPSModul::makeDocumentView() { return std::make_shared<XPSDocumentView>(); }

std::shared_ptr<xpskit::QFXpsConverter> XPSModul::converter() const {
  std::lock_guard lock(mutex_);
  return converter_;
}

void XPSModul::doStartImport() {
  using namespace xpskit;
  openError_.clear();
  format_ = QFXpsConverterFormat::formatWithType(0);
  param_ = QFXpsConverterParam::paramWithFormat(format_);
  // The module is the converter's delegate, so its callbacks below receive start, progress and
  // end.
  param_->setDelegate(std::static_pointer_cast<QFXpsConverterDelegate>(shared_from_this()));
  param_->setOutPath(outPath().toStdString());
  std::string error;
  if (auto document = QFXpsDocument::documentWithPath(sourcePath().toStdString(), &error)) {
    param_->addConverterSource(QFXpsConverterSource::converterSourceWithDocument(document));
  } else {
    // An encrypted package is reported as password-protected rather than with the opener's own
    // error text.
    openError_ = isEncryptedPackage(sourcePath().toStdString()) ? XVErrorText::passwordProtected()
                                                                : QString::fromStdString(error);
  }
  // Without a source the converter still starts and ends with a failure code.
  auto c = QFXpsConverter::converterWithParam(param_);
  {
    // The converter is stored before it starts so a stopImport arriving during the start can
    // already cancel it.
    std::lock_guard lock(mutex_);
    converter_ = c;
  }
  c->start();
}

void XPSModul::stopImport() {
  if (auto c = converter()) c->cancel();
}

void XPSModul::QFXpsConverterDelegate_converterStart(xpskit::QFXpsConverter*) { sendStart(); }

void XPSModul::QFXpsConverterDelegate_converterProcess(double percent, xpskit::QFXpsConverter*) {
  sendProgress(percent);
}

void XPSModul::QFXpsConverterDelegate_converterEnd(int32_t code, const void*, xpskit::QFXpsConverter* converter) {
  if (code == xpskit::QFXpsConverterEndComplete) {
    finishImport(outPath(), XVErrorText::loadFailed());
    return;
  }
  // The failure reason prefers the open error, then the converter's own error unless the run was
  // cancelled, and falls back to the generic load failure.
  QString reason = openError_;
  if (reason.isEmpty() && converter && code != xpskit::QFXpsConverterEndCancelled)
    reason = QString::fromStdString(converter->errorInfo());
  sendEnd(false, reason.isEmpty() ? XVErrorText::loadFailed() : reason);
}

void XPSModul::searchEndState() {
  PDFModul::searchEndState();
  // The same text may be searched again at once.
  searchString_ = QStringLiteral("");
}

// Without a view controller the page count is 0.
qint64 XPSModul::DocumentcountPage() { return controller_ ? static_cast<qint64>(controller_->setPageCount()) : 0; }
