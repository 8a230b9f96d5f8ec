#pragma once

// A question a person answers yes or no at a terminal, its prompt written by the caller, the
// answer read as the line typed. A yes is т, так, y or yes, in either case, blanks around it
// aside, in the letters of the user's character set (UTF-8 where that is ASCII).

// How the question was answered: yes; no, Enter, any other line, Ctrl-C or a request to end;
// or an end of input (Ctrl-D), which each question takes its own way.
enum class Reply { Yes, No, Ended };

// Reads the answer to the question just asked.
Reply readReply();
