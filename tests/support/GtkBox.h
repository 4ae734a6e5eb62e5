#pragma once

#include <string>
#include <vector>

// A GTK message box as GTK itself shows it, read from its widgets: what a
// user sees, not what the program asked for.
struct GtkBoxSeen
{
    bool found = false;
    std::string title;
    std::string message;
    std::vector<std::string> buttons; // sorted
    int messageLines = 0;             // after wrapping
    bool messageFits = false;         // every line within the label's width
    int width = 0;                    // of the whole box
};

// Reads the next message box once it is on screen into seen, then closes it
// as the Cancel (or Escape) key would. For a test that then shows a box from
// the main thread; GTK's modal loop runs the reading.
void ReadNextGtkBox(GtkBoxSeen& seen);
