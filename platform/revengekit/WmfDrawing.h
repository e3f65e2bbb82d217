#pragma once
// Windows metafiles played by libwmf's player (its lite library, which keeps no state between
// calls and has no fonts of its own) onto a QPainter: lines, shapes and text stay vector on a
// vector device, text is set in Qt's fonts, bitmaps are drawn as images. Each call holds the
// process's libwmf lock.

#include <QByteArray>
#include <QSizeF>

#include <optional>

class QPainter;
class QRectF;

namespace revengekit {

// The metafile's size in points (from its placeable header, or from what it draws at 72 units
// an inch), or nothing when libwmf cannot read it.
std::optional<QSizeF> wmfSize(const QByteArray& wmf);

// Plays the metafile stretched over `target`; false when libwmf cannot read it.
bool playWmf(const QByteArray& wmf, QPainter& painter, const QRectF& target);

}  // namespace revengekit
