// The command tests' fixture (tiny speech model, spoken WAV, run_cli), built into this program too.
#include "../commands/command_fixture.cpp"
