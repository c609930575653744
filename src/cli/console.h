#pragma once
#include <string>
#include <string_view>

namespace zelvor {

// Failures, as the user sees them on standard error: "zelvor-cli: {}" ends the run,
// "zelvor-cli: {}: {}" ends one input file while the others go on.
void report_failure(std::string_view message);
void report_file_failure(std::string_view display_name, std::string_view message);

// Every result goes to standard output through here. False, with the message for the user
// in `error`, when it could not all be written (a full disk, a closed pipe).
bool write_stdout(std::string_view text, std::string& error);
// For a command whose results are one text: writes it and returns `status`, or reports the
// failure and returns 1.
int print_results(std::string_view text, int status);

// The progress line on standard error, rewritten in place; an empty text clears it.
void show_progress(std::string_view text);
void clear_progress();
// What one update writes: a carriage return and the text padded to 79 columns.
std::string progress_update(std::string_view text);

// Progress is for a person watching: not with --quiet, and not when standard error
// goes to a file or a pipe.
bool progress_wanted(bool quiet);

}  // namespace zelvor
