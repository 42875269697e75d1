/*
 * Constructors set only what they are given; values at the other scopes and the preceding texts
 * start empty and come in through the setters.
 */
#include "foundation/preference_resource.h"

#include <cstring>

#include "foundation/kvt_trace.h"

Resource::Resource(const KVTString& name, const KVTString& controlValue)
    : name(name), controlValue(controlValue) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResource, 0));
}

// Initialisers follow the declaration order of the fields, in which C++ initialises them, and so
// differ from the parameter order.
Resource::Resource(const KVTString& name, const KVTString& controlValue,
                   const KVTString& effectiveTime, const KVTString& type)
    : name(name), effectiveTime(effectiveTime), type(type), controlValue(controlValue) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResource, 1));
}

Resource::~Resource() { KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResource, 2)); }

int Resource::keyMatched(const KVTString& key) const {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitResource, 3));
  // Compared as C strings: a name holding a NUL byte matches only up to it.
  return std::strcmp(static_cast<const char*>(key), static_cast<const char*>(name)) == 0 ? 1 : 0;
}
