#pragma once

#include <functional>
#include <string>
#include <vector>

// A GTK message box as GTK itself shows it, read from its widgets: what a
// user sees, not what the program asked for.
struct GtkBoxSeen
{
    bool found = false;
    std::string title;
    std::string message;
    std::vector<std::string> buttons; // left to right
    int messageLines = 0;             // after wrapping
    std::vector<std::string> lines;   // the message's lines as drawn
    bool messageFits = false;         // every line within the label's width
    int width = 0;                    // of the whole box
    // Where it is on the screen with the window manager's frame.
    int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
};

// Reads the next message box once it is on screen into seen, then closes it
// as the Cancel (or Escape) key would. For a test that then shows a box from
// the main thread; GTK's modal loop runs the reading. beforeClose, when
// given, is called once the box has been drawn, just before it is closed.
void ReadNextGtkBox(GtkBoxSeen& seen, std::function<void(const GtkBoxSeen&)> beforeClose = {});
