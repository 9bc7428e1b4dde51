// One article of the current news group or one message of the current mail folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qavel {

// What the list columns can hold: the bare sender address and the subject's columns.
inline constexpr size_t k_article_from_max = 63;
inline constexpr int k_article_subject_columns = 127;
inline constexpr size_t k_article_subject_max = 127;  // bytes, a thread prefix included

// Flag bits. 0x0002 and 0x0004 have places in the mark column but nothing sets them.
inline constexpr uint16_t k_article_read = 0x0001;
inline constexpr uint16_t k_article_reserved_2 = 0x0002;
inline constexpr uint16_t k_article_reserved_4 = 0x0004;
inline constexpr uint16_t k_article_delete = 0x0008;     // mail lists only
inline constexpr uint16_t k_article_multi = 0x0010;      // in the multi-mark table
inline constexpr uint16_t k_article_unfetched = 0x0040;  // summary not filled yet
// Cancelled or expired; during a thread sort also "already placed".
inline constexpr uint16_t k_article_gone = 0x0080;
inline constexpr uint16_t k_article_thread_root = 0x0100;
inline constexpr uint16_t k_article_thread_reply = 0x0200;

struct article_entry {
    int32_t number = 0;   // news: article number; mail: position in the folder from 1
    std::string from;     // bare address, at most k_article_from_max bytes
    std::string subject;  // EUC, at most k_article_subject_columns columns
    uint16_t flags = 0;
    int16_t year = 0;  // year, month and day 0 when there is no Date header
    int16_t month = 0;
    int16_t day = 0;
    int16_t lines = 0;

    bool has(uint16_t bit) const { return (flags & bit) != 0; }
};

// The Message-ID and parent reference of an article while a sort by references is prepared.
inline constexpr size_t k_reference_max = 255;
struct article_reference {
    std::string message_id;  // at most k_reference_max bytes
    std::string parent;      // last "<...>" of References:, at most k_reference_max bytes
};

}  // namespace qavel
