#pragma once
// A run started by an automatic switch has nobody at the screen. While such a run goes on,
// every message box is written on the console instead of shown, and what the box is decides
// how the run goes on:
// - a notice (one button, not an error: information, a warning after which the program's
//   own work goes on) is only told; the run goes on as it would after a person's OK;
// - a question (more than one button) is answered by itself with the answer that gives up
//   (Cancel, Abort, No, ...: never "retry" or "go on"), and the run counts as failed;
// - an error box counts the run as failed: the program ends the run after it.

#include <string>

namespace UnattendedRun {
// The unattended part of the run begins; Program names the lines written on the console
// ("<Program>: <text>"). A program whose command line asks for an unattended run begins it in
// main, before its settings and language are read, so that no box of its start can wait; its
// window's Begin then goes on with that run and keeps what the run failed at so far.
void Begin(const std::string &Program);
// The run has ended (done or failed): boxes after this are shown to a person again, as where
// a program keeps its window open after a failed automatic run.
void End();
// The program is being stopped (a termination signal): from now on to its end nobody is at the
// screen, whatever runs it begins and ends; End no longer ends that.
void BeginToTheEnd(const std::string &Program);
bool IsOn();
// Whether a question was answered by giving up or an error was shown since Begin: the run did
// not do its job. A notice alone never sets it.
bool GaveUp();
// The text of the last question or error box since Begin (what the run failed at, for a window
// kept after it); '' when there was none.
std::string LastFailure();
// Writes "<Program>: <Text>" on the console (the reason a run fails, without a box).
void Say(const std::string &Text);
// Writes a window's caption and text on the console as a box of the run is told there:
// "<Program>: <Caption>: <Text>", the caption left out where it is the program's own name.
void Tell(const std::string &Caption, const std::string &Text);
// A box's text on one line (a console line, a window's status line): its line breaks become blanks.
std::string OneLine(std::string Text);
enum class TBoxKind { Notice, Question, Error };
// What a box with these buttons (a TMsgDlgButtons set) is.
TBoxKind KindOf(bool IsError, unsigned Buttons);
// The answer that gives up among a box's buttons (a TMsgDlgButtons set): Cancel, Abort, No,
// No to all, Close, then OK.
int GiveUpResult(unsigned Buttons);
} // namespace UnattendedRun
