// Result codes shared by the services (news, mail sending, mail fetching).
#pragma once

namespace qavel {

// The numbers are part of the program's behaviour (callers compare them), keep them.
enum class result : int {
    ok = 0,
    unavailable = 1,      // service unavailable or not allowed
    discontinued = 2,     // service discontinued
    connection = 3,       // connection or file failure
    unexpected_reply = 4, // unexpected server reply
    not_applicable = 6,   // already open, nothing selected
    no_memory = 7,
    spool_failure = 8,
    no_such = 9,          // no such article or group, or mailbox empty
};

// Access modes of a service, as shown in the title line.
enum class service_state : int {
    local = 0,    // news spool, local mail transfer program, local mail spool
    network = 1,  // NNTP, SMTP, POP3
    dead = 2,
};

}  // namespace qavel
