// lectern-print: records pages of one PDF at a time as vector drawing (a QPicture, through
// Poppler's Qt painter), for PDFPagePainter to play onto a printer, in a process of its own so
// that a page whose drawing never ends can be stopped by ending the process.
//
// Started by PDFPagePainter with the descriptors of RenderProtocol.h; not meant to be run by hand.

#include <QGuiApplication>
#include <QPainter>
#include <QPicture>

#include <poppler-qt6.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/pdfkit/HelperLoop.h"

namespace {

using namespace pdfkit::render;

Poppler::Page::Rotation popplerRotation(int degrees) {
  switch (((degrees / 90) % 4 + 4) % 4) {
    case 1: return Poppler::Page::Rotate90;
    case 2: return Poppler::Page::Rotate180;
    case 3: return Poppler::Page::Rotate270;
    default: return Poppler::Page::Rotate0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  HelperLoop loop;
  if (!loop.ok()) return 2;
  // Poppler's Qt painter needs the fonts of a GUI application; no screen is used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
  std::unique_ptr<Poppler::Document> doc;
  int docFd = -1;
  Request request;
  std::string text;
  int fd = -1;
  while (loop.next(&request, &text, &fd)) {
    Reply reply;
    QByteArray recorded;
    if (request.command == Command::Open) {
      doc.reset();
      if (docFd >= 0) ::close(docFd);
      docFd = fd;
      if (fd >= 0) doc = Poppler::Document::load(QStringLiteral("/proc/self/fd/%1").arg(fd));
      if (doc && doc->isLocked()) doc.reset();
      if (doc) {
        doc->setRenderBackend(Poppler::Document::QPainterBackend);
        doc->setRenderHint(Poppler::Document::Antialiasing, true);
        doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
        reply.pageCount = doc->numPages();
      } else {
        reply.status = Status::NoDocument;
      }
    } else {
      if (fd >= 0) ::close(fd);
      std::unique_ptr<Poppler::Page> page;
      if (!doc) {
        reply.status = Status::NoDocument;
      } else if (request.command != Command::Paint) {
        reply.status = Status::BadRequest;
      } else if (!(page = doc->page(request.page))) {
        reply.status = Status::NoPage;
      } else {
        // Poppler's painter backend sets the painter's transformation outright; recorded as a
        // picture, its drawing lands wherever the picture is played.
        QPicture picture;
        bool drawn = false;
        {
          QPainter recorder(&picture);
          drawn = page->renderToPainter(&recorder, 72.0, 72.0, -1, -1, -1, -1, popplerRotation(request.rotation));
        }
        if (drawn) {
          recorded = QByteArray(picture.data(), static_cast<qsizetype>(picture.size()));
        } else {
          reply.status = Status::Failed;
        }
      }
    }
    if (!loop.reply(reply, recorded.constData(), static_cast<std::size_t>(recorded.size()))) break;
  }
  // What the process holds goes with it; Poppler's and fontconfig's caches need no tearing down.
  ::_exit(0);
}
