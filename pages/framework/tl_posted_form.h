// TLPostedForm is the posted form every page object reads (TLMgrCGI::formData): the
// request body from standard input, as CPOSTData reads it, or a body handed over by
// the page that read it first. A save that finds its files changed since its form was
// shown answers with the view of the same form (TLMgrCGI::serveCurrentView); that view
// reads the body the save already took from standard input, and so runs every check
// of the form again as if it had been posted to it.
#pragma once

#include "foundation/kvt_post_data.h"

class TLPostedForm : public CPOSTData {
 public:
  // The body as it was read (empty before GetPOSTData or when none was posted).
  const KVTString& body() const { return rawText; }
  // GetPOSTData then reads body instead of standard input.
  void replay(const KVTString& body) {
    replayed = body;
    replaying = true;
  }
  int ReadPOSTIn(KVTString& raw) override {
    if (!replaying) return CPOSTData::ReadPOSTIn(raw);
    raw = replayed;
    return 0;
  }

 private:
  KVTString replayed;
  bool replaying = false;
};
