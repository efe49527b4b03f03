#pragma once
// A run started by an automatic switch has nobody at the screen. While such a run goes on,
// every message box is written on the console and answered by itself with the answer that
// gives up (Cancel, Abort, No, ...: never "retry" or "go on"), so the run ends instead of
// waiting; a box answered that way makes the run count as failed.

#include <string>

namespace UnattendedRun {
// The unattended part of the run begins; Program names the lines written on the console
// ("<Program>: <text>").
void Begin(const std::string &Program);
// The run has ended (done or failed): boxes after this are shown to a person again, as where
// a program keeps its window open after a failed automatic run.
void End();
bool IsOn();
// Whether a box was answered by itself since Begin: the run did not do its job.
bool GaveUp();
// Writes "<Program>: <Text>" on the console (the reason a run fails, without a box).
void Say(const std::string &Text);
// The answer that gives up among a box's buttons (a TMsgDlgButtons set): Cancel, Abort, No,
// No to all, Close, then OK.
int GiveUpResult(unsigned Buttons);
} // namespace UnattendedRun
