/*
 * Takes a window geometry text such as "80x24+10-5" apart into width, height, two offsets and a
 * corner, and puts such a text together again. The parsing constructor needs its steps in order:
 * setUpStrings sets the separator, setMarkers finds where separator and signs stand, and parseWH
 * and parseOffsets cut the text there. Each number goes through its setter, which ignores what its
 * validator refuses, so one bad part does not stop the rest. The signs themselves are not kept:
 * the corner stands for them, and buildValueString gets them back from it.
 */
#include "startup/kvt_geometry_value.h"

#include "foundation/kvt_converter.h"
#include "startup/startup_trace.h"

namespace {

// An empty text passes, so that a setter can clear its field. The digit check comes before the
// conversion to a number.
int numberInRange(const KVTString& value, unsigned low, unsigned high) {
  if (value.length() == 0) return 1;
  if (!value.isDigits()) return 0;
  unsigned n = value.asUnsigned();
  return n >= low && n <= high ? 1 : 0;
}

// The text strictly between two 1-based positions; empty when they leave no room.
KVTString between(const KVTString& text, unsigned after, unsigned before) {
  // Guards the unsigned subtraction below, which would wrap round if the positions crossed. In
  // "80x24+10-5" the signs at 6 and 9 give two characters from 7, "10".
  if (before <= after + 1) return KVTString();
  return text.subString(after + 1, before - after - 1);
}

}  // namespace

KVTGeometryValue::KVTGeometryValue() : corner("UL") {}

KVTGeometryValue::KVTGeometryValue(Converter* c) : converter(c), corner("UL") { setUpStrings(); }

KVTGeometryValue::KVTGeometryValue(const KVTString& value, Converter* c)
    : converter(c), corner("UL") {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitGeometry, 1));
  KVTString text(value);
  text.strip();
  setUpStrings();
  if (text.length() == 0) return;
  setMarkers(text);
  if (separatorMarker == 0 && firstSignMarker == 0) {
    setWindowWidth(text);
    return;
  }
  // The width is what stands before the first separator or sign, whichever
  // comes first; a sign before the separator leaves no width.
  unsigned widthEnd = separatorMarker;
  // In "+5x10" the sign at 1 comes before the separator at 3, so the width would end at 1 and is
  // left out.
  if (widthEnd == 0 || (firstSignMarker && firstSignMarker < widthEnd)) widthEnd = firstSignMarker;
  if (widthEnd > 1) setWindowWidth(text.subString(1, widthEnd - 1));
  if (separatorMarker) parseWH(text);
  parseOffsets(text);
}

// The converter is shared with other, and the separator is built anew from it; the markers and the
// built text are not copied.
KVTGeometryValue::KVTGeometryValue(const KVTGeometryValue& other) : converter(other.getCodeToJobP()) {
  setUpStrings();
  corner = other.getCorner();
  windowWidth = other.getWindowWidth();
  windowHeight = other.getWindowHeight();
  xOffset = other.getXOffset();
  yOffset = other.getYOffset();
}

KVTGeometryValue& KVTGeometryValue::operator=(const KVTGeometryValue& other) {
  if (this == &other) return *this;
  converter = other.getCodeToJobP();
  setUpStrings();
  corner = other.getCorner();
  windowWidth = other.getWindowWidth();
  windowHeight = other.getWindowHeight();
  xOffset = other.getXOffset();
  yOffset = other.getYOffset();
  return *this;
}

KVTGeometryValue::~KVTGeometryValue() = default;

void KVTGeometryValue::setCodeToJobP(Converter* c) {
  converter = c;
  setUpStrings();
}

void KVTGeometryValue::setUpStrings() {
  // Starts from the plain letter each time, so that a second call does not convert a separator
  // already converted.
  separator = "x";
  if (converter) {
    int rc = 0;
    converter->Convert(separator, separator, rc);
  }
}

void KVTGeometryValue::setMarkers(const KVTString& text) {
  firstSignMarker = 0;
  secondSignMarker = 0;
  separatorMarker = separator.length() ? text.indexOf(separator) : 0;
  firstSignMarker = text.indexOf('+');
  if (firstSignMarker) {
    secondSignMarker = text.indexOf('+', firstSignMarker + 1);
    // Searches from the start of the text, so the minus may stand before the plus: "80x24-10+5"
    // gives 9 and 6, which the swap below puts in order.
    if (secondSignMarker == 0) secondSignMarker = text.indexOf('-');
  } else {
    firstSignMarker = text.indexOf('-');
    if (firstSignMarker) secondSignMarker = text.indexOf('-', firstSignMarker + 1);
  }
  if (secondSignMarker && secondSignMarker < firstSignMarker) {
    unsigned t = firstSignMarker;
    firstSignMarker = secondSignMarker;
    secondSignMarker = t;
  }
}

void KVTGeometryValue::parseWH(const KVTString& text) {
  // The height runs from the separator to the next sign after it, or to the
  // end; a sign that stands before the separator does not bound it.
  unsigned end = text.length() + 1;
  // In "-5x24+3" the signs stand at 1 and 6 and the separator at 3, so the second sign ends the
  // height "24".
  if (firstSignMarker > separatorMarker) {
    end = firstSignMarker;
  } else if (secondSignMarker > separatorMarker) {
    end = secondSignMarker;
  }
  setWindowHeight(between(text, separatorMarker + separator.length() - 1, end));
}

void KVTGeometryValue::parseOffsets(const KVTString& text) {
  if (firstSignMarker == 0) return;
  KVTString xSign = text.subString(firstSignMarker, 1);
  KVTString ySign;
  if (secondSignMarker) {
    setXOffset(between(text, firstSignMarker, secondSignMarker));
    ySign = text.subString(secondSignMarker, 1);
    setYOffset(between(text, secondSignMarker, text.length() + 1));
  } else {
    setXOffset(between(text, firstSignMarker, text.length() + 1));
  }
  // With one sign only, ySign is empty, which counts as upper: "80x24-10" gives UR.
  setCorner(xSign, ySign);
}

void KVTGeometryValue::setCorner(const KVTString& xSign, const KVTString& ySign) {
  bool right = xSign == "-";
  bool lower = ySign == "-";
  corner = lower ? (right ? "LR" : "LL") : (right ? "UR" : "UL");
}

void KVTGeometryValue::getOffsetPrefixes(KVTString& xSign, KVTString& ySign) const {
  xSign = (corner == "UR" || corner == "LR") ? "-" : "+";
  ySign = (corner == "LL" || corner == "LR") ? "-" : "+";
}

// The reference is to a member that the next call overwrites.
const KVTString& KVTGeometryValue::buildValueString() {
  valueString = "";
  if (windowWidth.length()) valueString += windowWidth;
  if (windowHeight.length()) {
    valueString += separator;
    valueString += windowHeight;
  }
  KVTString xSign, ySign;
  getOffsetPrefixes(xSign, ySign);
  if (xOffset.length()) {
    valueString += xSign;
    valueString += xOffset;
    if (yOffset.length()) {
      valueString += ySign;
      valueString += yOffset;
    } else if (ySign == "-") {
      // Without "-0" a lower corner would be read back as an upper one: LL with an x offset of 10
      // gives "+10-0".
      valueString += ySign;
      valueString += "0";
    }
  } else if (yOffset.length()) {
    // A lone number would be read back as the x offset, so a y offset of 5 in UL becomes "+0+5".
    valueString += xSign;
    valueString += "0";
    valueString += ySign;
    valueString += yOffset;
  } else if (xSign == "-" || ySign == "-") {
    // With no offsets, only the signs can carry a corner other than UL: LR gives "-0-0".
    valueString += xSign;
    valueString += "0";
    valueString += ySign;
    valueString += "0";
  }
  return valueString;
}

int KVTGeometryValue::validateCorner(const KVTString& v) {
  return (v == "UL" || v == "UR" || v == "LL" || v == "LR") ? 1 : 0;
}
int KVTGeometryValue::validateXOffset(const KVTString& v) { return numberInRange(v, 0, 999); }
int KVTGeometryValue::validateYOffset(const KVTString& v) { return numberInRange(v, 0, 999); }
int KVTGeometryValue::validateWindowWidth(const KVTString& v) { return numberInRange(v, 1, 9999); }
int KVTGeometryValue::validateWindowHeight(const KVTString& v) { return numberInRange(v, 1, 9999); }

// Unlike the numbers, an empty text is refused here, so the corner cannot be cleared.
void KVTGeometryValue::setCorner(const KVTString& v) {
  if (validateCorner(v)) corner = v;
}
// A refused value leaves the old one. Parsing "80x24+1000+5" leaves the x offset empty, and the
// text built from it ends in "+0+5".
void KVTGeometryValue::setXOffset(const KVTString& v) {
  if (validateXOffset(v)) xOffset = v;
}
void KVTGeometryValue::setYOffset(const KVTString& v) {
  if (validateYOffset(v)) yOffset = v;
}
void KVTGeometryValue::setWindowWidth(const KVTString& v) {
  if (validateWindowWidth(v)) windowWidth = v;
}
void KVTGeometryValue::setWindowHeight(const KVTString& v) {
  if (validateWindowHeight(v)) windowHeight = v;
}
