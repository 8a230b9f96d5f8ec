#pragma once

// Why the read of an answer ended, one fact from the keys up to the console. None: a line was
// taken. Ended: the input ended (Ctrl-D on an empty line, a terminal that hung up, the end of a
// pipe). CtrlC: Ctrl-C threw the line away. EndSignal: the run was asked to end, by a signal
// that ends it (SIGTERM, SIGHUP, SIGQUIT; end_request.h) or by the terminal going away, the
// terminal put back as it was.
enum class AnswerEnd { None, Ended, CtrlC, EndSignal };
