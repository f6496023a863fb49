#pragma once
// What the formats find as they read a file in place that the operator is to be told (damage
// that ends a file's pings, pings left out), kept until a reader of the whole survey takes it:
// the command tells it once the survey is read, the window as it is told. Any thread.
#include <string>
#include <vector>

namespace inputformat {

void Tell(const std::string& note);
// The notes told since the last take, in the order told.
std::vector<std::string> TakeNotes();
// The window's way to hear them (on its user-interface thread, where it is called): from then
// on the notes are shown there in a box as they are told, in the words the command prints.
// Off, they are kept for a take again.
void TellInWindow(bool on = true);

} // namespace inputformat
