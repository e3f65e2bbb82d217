#pragma once
// Converts an XPS package into a PDF as the XPS module does, waiting for the end.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xpskit/XpsKit.h"

namespace testsupport {

// The ends a conversion sent, and how many pages it reported.
struct XpsEndRecorder : xpskit::QFXpsConverterDelegate {
  std::mutex mutex;
  std::vector<int32_t> ends;
  std::atomic<int> pages{0};
  void QFXpsConverterDelegate_converterProcess(double, xpskit::QFXpsConverter*) override { ++pages; }
  void QFXpsConverterDelegate_converterEnd(int32_t code, const void*, xpskit::QFXpsConverter*) override {
    std::lock_guard l(mutex);
    ends.push_back(code);
  }
};

// Opens and converts `source` into `out`; answers the end codes.
inline std::vector<int32_t> convertXps(const std::string& source, const std::string& out) {
  using namespace xpskit;
  auto recorder = std::make_shared<XpsEndRecorder>();
  auto param = QFXpsConverterParam::paramWithFormat(QFXpsConverterFormat::formatWithType(0));
  param->setDelegate(recorder);
  param->setOutPath(out);
  if (auto doc = QFXpsDocument::documentWithPath(source))
    param->addConverterSource(QFXpsConverterSource::converterSourceWithDocument(doc));
  auto converter = QFXpsConverter::converterWithParam(param);
  converter->start();
  converter->wait();
  std::lock_guard l(recorder->mutex);
  return recorder->ends;
}

// Converts `source` into `out` as convertXps does and stops the process where the conversion
// breaks a promise: a package that cannot be opened says why; the conversion ends once; it writes
// a PDF exactly when it completes, says why when it does not, and leaves no temporary file
// beside `out`. Answers whether it completed.
inline bool convertXpsKeepingPromises(const std::filesystem::path& source, const std::filesystem::path& out) {
  using namespace xpskit;
  std::filesystem::remove(out);
  auto recorder = std::make_shared<XpsEndRecorder>();
  auto param = QFXpsConverterParam::paramWithFormat(QFXpsConverterFormat::formatWithType(0));
  param->setDelegate(recorder);
  param->setOutPath(out.string());
  std::string openError;
  if (auto doc = QFXpsDocument::documentWithPath(source.string(), &openError)) {
    param->addConverterSource(QFXpsConverterSource::converterSourceWithDocument(doc));
  } else if (openError.empty()) {
    std::abort();
  }
  auto converter = QFXpsConverter::converterWithParam(param);
  converter->start();
  converter->wait();
  std::lock_guard l(recorder->mutex);
  if (recorder->ends.size() != 1) std::abort();
  const bool complete = recorder->ends[0] == QFXpsConverterEndComplete;
  if (complete != std::filesystem::exists(out)) std::abort();
  if (!complete && converter->errorInfo().empty()) std::abort();
  for (const auto& e : std::filesystem::directory_iterator(out.parent_path())) {
    if (e.path().filename().string().rfind(out.filename().string() + ".part-", 0) == 0) std::abort();
  }
  if (complete) {
    FILE* f = std::fopen(out.c_str(), "rb");
    char head[5] = {};
    const bool pdf = f && std::fread(head, 1, 4, f) == 4 && std::string(head) == "%PDF";
    if (f) std::fclose(f);
    if (!pdf) std::abort();
  }
  return complete;
}

}  // namespace testsupport
