// One running instance, also while one quits, in real processes: the program is quit with Ctrl+Q
// while it still works (a conversion that cannot be stopped, a page whose drawing never ends, its
// GUI thread stuck in the quit itself), launched again at once, and a file is then opened from a third launch. The quitting program
// ends within the quit wait with its status, the second launch is the instance and shows the
// file as a tab, and the third hands it over and exits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gui_test_app.h"
#include "shell/XVApplicationEnd.h"
#include "support/child_process.h"
#include "support/djvu_fixture.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kCorpus = LECTERN_CORPUS_DIR;

bool waitForFile(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The folders of one user session: settings (past the first run), cache, and the runtime folder
// that holds the instance's name.
std::vector<std::string> sessionEnvironment(const fs::path& home) {
  fs::create_directories(home / "config/com.velmar.lectern");
  std::ofstream(home / "config/com.velmar.lectern/Lectern.ini") << "[General]\nfirste33=vg\n";
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {"QT_QPA_PLATFORM=offscreen",
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more) {
  env.insert(env.end(), more.begin(), more.end());
  return testsupport::childEnvironment(env);
}

}  // namespace

TEST(InstanceProcesses, ALaunchDuringAQuitBecomesTheInstanceAndTheQuitEndsInTime) {
  testsupport::guiApp();  // QPdfWriter needs fonts
  testsupport::TempDir work;
  // A DjVu book whose conversion outlasts the quit wait (it cannot be stopped).
  testsupport::DjvuPageSpec page;
  page.colour = true;
  page.width = 3400;
  page.height = 4400;
  page.dpi = 400;
  fs::create_directories(work / "djvu-work");
  ASSERT_TRUE(testsupport::writeDjvu(work / "page.djvu", work / "djvu-work", {page}));
  std::string pages;
  for (int i = 0; i < 40; ++i) pages += " " + testsupport::quoted(work / "page.djvu");
  ASSERT_TRUE(testsupport::runTool("djvm -c " + testsupport::quoted(work / "book.djvu") + pages));
  const fs::path first = work / "first.pdf", later = work / "later.pdf";
  ASSERT_TRUE(testsupport::writeNumberedPdf(QString::fromStdString(first.string()), 2));
  ASSERT_TRUE(testsupport::writeNumberedPdf(QString::fromStdString(later.string()), 2));

  struct Case {
    const char* what;
    fs::path file;
    const char* quitWhen;
    bool stall = false;
  };
  const Case cases[] = {
      {"a conversion that cannot be stopped", work / "book.djvu", "converting"},
      {"the GUI thread stuck in the quit", first, "shown", true},
      {"a page whose drawing never ends", kCorpus / "hostile/annot-widget-runaway.pdf", "shown"},
  };
  bool skipped = false;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.file)) {
      skipped = true;
      continue;
    }
    const fs::path home = work / ("home-" + std::to_string(++round));
    const auto env = sessionEnvironment(home);

    testsupport::ChildProcess quitting(INSTANCE_DRIVER, {c.file.string()},
                                       with(env, {std::string("LECTERN_DRIVER_QUIT=") + c.quitWhen,
                                                  "LECTERN_DRIVER_QUITTING=" + (home / "quitting").string(),
                                                  std::string("LECTERN_DRIVER_STALL=") + (c.stall ? "1" : "0")}));
    ASSERT_TRUE(quitting.started());
    ASSERT_TRUE(waitForFile(home / "quitting", 120s)) << "the first launch never came to quit";
    const auto quitAt = std::chrono::steady_clock::now();

    testsupport::ChildProcess second(INSTANCE_DRIVER, {}, with(env, {"LECTERN_DRIVER_TABS=" + (home / "tabs").string()}));
    ASSERT_TRUE(waitForFile(home / "tabs", 60s)) << "the second launch shows no window";
    testsupport::ChildProcess third(LECTERN_PROGRAM, {later.string()}, testsupport::childEnvironment(env));
    // The third launch hands its file over and exits; the second shows it as its tab.
    EXPECT_TRUE(third.waitFor(30s)) << "the third launch opened a window of its own";
    EXPECT_EQ(third.status(), 0);
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         lines(home / "tabs") != std::vector<std::string>{later.string()} && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(lines(home / "tabs"), std::vector<std::string>{later.string()});

    // The quit is over within its wait (a little more for a busy machine), with its status.
    const auto left = quitAt + XVQuitWait + 2s - std::chrono::steady_clock::now();
    EXPECT_TRUE(quitting.finishWithin(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(left, decltype(left)(0)))))
        << "still running after the quit wait";
    EXPECT_TRUE(quitting.exited()) << "ended by signal " << quitting.signal();
    EXPECT_EQ(quitting.status(), 0);
  }
  if (skipped) GTEST_SKIP() << "some cases need the files in " << kCorpus;
}
