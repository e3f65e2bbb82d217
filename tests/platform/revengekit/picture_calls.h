#pragma once
// A picture handed to the rich text generator as libwps and libwpd hand it over: in a
// paragraph, in a frame of its size, with the other forms the document keeps of it.

#include <QByteArray>

#include <librevenge/librevenge.h>

#include <vector>

// One form of a picture: its label and its bytes.
struct PictureForm {
  const char* label;
  QByteArray bytes;
};

inline librevenge::RVNGPropertyList binaryObject(const PictureForm& form) {
  librevenge::RVNGPropertyList object;
  object.insert("librevenge:mime-type", form.label);
  object.insert("office:binary-data",
                librevenge::RVNGBinaryData(reinterpret_cast<const unsigned char*>(form.bytes.constData()),
                                           static_cast<unsigned long>(form.bytes.size())));
  return object;
}

// A paragraph holding one picture, in a frame of the given size in inches (none when 0); the
// forms after the first are the other forms the document keeps of it, as libwps hands over an
// OLE object's presentations.
inline void pictureParagraph(librevenge::RVNGTextInterface& g, const std::vector<PictureForm>& forms, double widthIn,
                             double heightIn) {
  g.openParagraph({});
  if (widthIn > 0) {
    librevenge::RVNGPropertyList frame;
    frame.insert("svg:width", widthIn);
    frame.insert("svg:height", heightIn);
    g.openFrame(frame);
  }
  librevenge::RVNGPropertyList object = binaryObject(forms.front());
  librevenge::RVNGPropertyListVector others;
  for (size_t i = 1; i < forms.size(); ++i) others.append(binaryObject(forms[i]));
  if (forms.size() > 1) object.insert("librevenge:replacement-objects", others);
  g.insertBinaryObject(object);
  if (widthIn > 0) g.closeFrame();
  g.closeParagraph();
}
