// Process-wide state of the MIME code: the current multipart context and the hand-over
// points to the part select mode and the viewers.
#pragma once

#include <cstdio>
#include <string>

#include "mime/mime_part.h"

namespace qavel {

// A body of a non-text type offered to a viewer: the stream at the body, the type, subtype
// and encoding numbers and the file name. 0 show as text, 1 viewed or saved, -1 cancelled.
using view_part_function = int (*)(std::FILE* body, int type, int subtype, int encoding,
                                   const std::string& file_name);

struct mime_state {
    mime_multipart multipart;
    int depth = 0;  // part select modes open
    // The news group (its index in the group table) of the article being read, for posting
    // from its parts; -1 when it comes from a mail folder.
    int news_group = -1;
    bool leaving = false;  // Q in a part list: every part list open is left
    part_select_function part_select = nullptr;
    view_part_function view_part = nullptr;
};

extern mime_state g_mime;

void mime_state_reset();

}  // namespace qavel
