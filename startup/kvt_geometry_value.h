// KVTGeometryValue is the window geometry of one startup program: size and
// placement in the X geometry notation that follows "-geometry" in a startup
// statement (width "x" height, then a signed x and y offset, a minus sign
// measuring from the right or bottom edge). It converts between that text and
// the five values a startup page shows and posts: width, height, x offset,
// y offset and the corner ("UL", "UR", "LL", "LR") the offsets count from.
//
// A plain value class owned by the browser and emulator elements. The setters
// validate and silently keep the old value when they refuse one; the parser
// takes every acceptable part of a text and drops the rest, never reading
// outside the text whatever its shape. The converter is borrowed.
#ifndef KVT_STARTUP_KVT_GEOMETRY_VALUE_H_
#define KVT_STARTUP_KVT_GEOMETRY_VALUE_H_

#include "foundation/kvt_string.h"

class Converter;

class KVTGeometryValue {
 public:
  KVTGeometryValue();
  explicit KVTGeometryValue(Converter* converter);
  KVTGeometryValue(const KVTString& value, Converter* converter);
  KVTGeometryValue(const KVTGeometryValue& other);
  KVTGeometryValue& operator=(const KVTGeometryValue& other);
  ~KVTGeometryValue();

  void setCodeToJobP(Converter* converter);
  Converter* getCodeToJobP() const { return converter; }
  // The geometry text; empty when nothing is given and the corner is "UL".
  const KVTString& buildValueString();

  const KVTString& getCorner() const { return corner; }
  const KVTString& getXOffset() const { return xOffset; }
  const KVTString& getYOffset() const { return yOffset; }
  const KVTString& getWindowWidth() const { return windowWidth; }
  const KVTString& getWindowHeight() const { return windowHeight; }
  void setCorner(const KVTString& value);
  void setXOffset(const KVTString& value);
  void setYOffset(const KVTString& value);
  void setWindowWidth(const KVTString& value);
  void setWindowHeight(const KVTString& value);

  // Exactly "UL", "UR", "LL" or "LR".
  static int validateCorner(const KVTString& value);
  // Empty, or decimal digits 0..999.
  static int validateXOffset(const KVTString& value);
  static int validateYOffset(const KVTString& value);
  // Empty, or decimal digits 1..9999.
  static int validateWindowWidth(const KVTString& value);
  static int validateWindowHeight(const KVTString& value);

 private:
  void setUpStrings();
  void setMarkers(const KVTString& text);
  void parseWH(const KVTString& text);
  void parseOffsets(const KVTString& text);
  // Corner from the two sign texts, without validation.
  void setCorner(const KVTString& xSign, const KVTString& ySign);
  void getOffsetPrefixes(KVTString& xSign, KVTString& ySign) const;

  Converter* converter = nullptr;
  unsigned separatorMarker = 0;
  unsigned firstSignMarker = 0;
  unsigned secondSignMarker = 0;
  KVTString separator;
  KVTString corner;
  KVTString windowWidth;
  KVTString windowHeight;
  KVTString xOffset;
  KVTString yOffset;
  KVTString valueString;
};

#endif  // KVT_STARTUP_KVT_GEOMETRY_VALUE_H_
