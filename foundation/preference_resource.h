// One named client-application preference with every value it has in a
// layered set of preference files.
//
// A Resource holds the preference's name (its list key), the value of the
// shipped control file, the values at system, group and user scope, and two
// texts that stand before its statement in the system and the user file. An
// empty string means "no value at that scope"; there is no separate flag.
// The effective time, the type and the preceding texts are used only by the
// terminal hardware-preference model, which derives its table elements from
// this class; ResourceGroup leaves them empty.
//
// A Resource is a plain value holder: what the values mean is decided by its
// users. It is always made with new and linked into a KVTElementList; lists
// never delete it, so its user does, or KVTNoKeyElement::cleanUp at the end
// of the program.
#ifndef KVT_FOUNDATION_PREFERENCE_RESOURCE_H_
#define KVT_FOUNDATION_PREFERENCE_RESOURCE_H_

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"

class Resource : public KVTElement {
 public:
  Resource(const KVTString& name, const KVTString& controlValue);
  // Note the order: the control value comes before the two attributes.
  Resource(const KVTString& name, const KVTString& controlValue,
           const KVTString& effectiveTime, const KVTString& type);
  ~Resource() override;

  // 1 when key equals the name as a NUL-terminated byte string (exact,
  // case-sensitive), else 0.
  int keyMatched(const KVTString& key) const override;
  const KVTString& getKey() const override { return name; }

  const KVTString& getName() const { return name; }
  const KVTString& getEffectiveTime() const { return effectiveTime; }
  const KVTString& getType() const { return type; }
  const KVTString& getControlValue() const { return controlValue; }
  const KVTString& getSystemValue() const { return systemValue; }
  const KVTString& getGroupValue() const { return groupValue; }
  const KVTString& getUserValue() const { return userValue; }
  const KVTString& getSystemPrecedingText() const { return systemPrecedingText; }
  const KVTString& getUserPrecedingText() const { return userPrecedingText; }

  void setControlValue(const KVTString& value) { controlValue = value; }
  void setSystemValue(const KVTString& value) { systemValue = value; }
  void setGroupValue(const KVTString& value) { groupValue = value; }
  void setUserValue(const KVTString& value) { userValue = value; }
  void setSystemPrecedingText(const KVTString& text) { systemPrecedingText = text; }
  void setUserPrecedingText(const KVTString& text) { userPrecedingText = text; }

 private:
  KVTString name;
  KVTString effectiveTime;
  KVTString type;
  KVTString controlValue;
  KVTString systemValue;
  KVTString groupValue;
  KVTString userValue;
  KVTString systemPrecedingText;
  KVTString userPrecedingText;
};

#endif  // KVT_FOUNDATION_PREFERENCE_RESOURCE_H_
