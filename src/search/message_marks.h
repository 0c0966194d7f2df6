// --heading, for the files of the search room: which message a line of the
// search buffer belongs to, where that message begins in the buffer, and the
// heading printed before its first printed line.
//
// The reader starts every message during the buffer fill that brings its
// first byte, so a message's first byte lies where the buffer ends at that
// moment; one fill brings the text of one message.
#pragma once

#include "search/search.h"

// Keeps the mark of a message the reader starts (during a fill), and drops
// the marks of messages whose text has left the buffer. Out of memory sets
// search->marks.failed.
void mark_message(Search* search, const MessageStart* start);

// Forgets every mark (at the start of an area) and frees the room.
void clear_marks(MessageMarks* marks);
void release_marks(MessageMarks* marks);

// The mark of the message that holds the buffer byte at p, or null when
// there is none (no area).
const MessageMark* message_at(const Search* search, const unsigned char* p);

// Where the message that holds p begins in the buffer (the buffer's front
// when it began before).
const unsigned char* message_floor(const Search* search, const unsigned char* p);

// Whether the line at p belongs to the message whose line was printed last,
// so that it may be printed as its context: always without --heading.
bool in_printed_message(const Search* search, const unsigned char* p);

// Prints the heading of the message of mark (which has one): the area, the
// message number, From (with the sender's address), To and the date on one
// line, the subject on the next, each in the heading colour under --color.
void print_heading(Search* search, const MessageMark* mark);

// Before the line at p is printed under --heading: when its message is not
// the one printed last, the group separator (with context, after another
// message's lines) and the message's heading. (In the line output.)
void enter_message(Search* search, const unsigned char* p);
