/*
 * Reads a GTK message box from inside the modal loop that shows it. ReadNextGtkBox only starts a
 * 50 ms timer and returns; the caller then opens the box, whose loop runs ReadBox until a mapped,
 * laid-out box turns up. ReadBox copies texts, line breaks, buttons and frame position into the
 * caller's GtkBoxSeen, calls beforeClose, and answers the box with Cancel so that the loop ends.
 * The GtkBoxSeen must outlive the timer.
 */
#include "GtkBox.h"

#include <glib-object.h>

#include <dlfcn.h>

#include <algorithm>

namespace {

// GTK and Pango are in the process through the toolkit; the test build has
// no GTK headers, so the few calls it needs are looked up by name.
template <typename Function>
Function* Resolve(const char* name)
{
    // dlsym gives null for a name that no loaded library exports; Complete catches that before any
    // pointer is called.
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

// Stands in for both Pango's and GDK's rectangle, which share this layout of four ints.
struct PangoRect
{
    int x, y, width, height;
};

// Pango's public line record, as far as it is read here.
struct PangoLine
{
    // Pango allocates these records and they are read here through a pointer, so the order and
    // types of the fields must stay as Pango has them.
    void* layout;
    int startIndex; // in bytes of the layout's text
    int length;
};

struct Gtk
{
    GList* (*listToplevels)() = Resolve<GList*()>("gtk_window_list_toplevels");
    GList* (*children)(void*) = Resolve<GList*(void*)>("gtk_container_get_children");
    int (*mapped)(void*) = Resolve<int(void*)>("gtk_widget_get_mapped");
    int (*allocatedWidth)(void*) = Resolve<int(void*)>("gtk_widget_get_allocated_width");
    const char* (*windowTitle)(void*) = Resolve<const char*(void*)>("gtk_window_get_title");
    void* (*messageArea)(void*) = Resolve<void*(void*)>("gtk_message_dialog_get_message_area");
    void* (*actionArea)(void*) = Resolve<void*(void*)>("gtk_dialog_get_action_area");
    void (*respond)(void*, int) = Resolve<void(void*, int)>("gtk_dialog_response");
    const char* (*labelText)(void*) = Resolve<const char*(void*)>("gtk_label_get_text");
    void* (*labelLayout)(void*) = Resolve<void*(void*)>("gtk_label_get_layout");
    int (*lineCount)(void*) = Resolve<int(void*)>("pango_layout_get_line_count");
    void (*pixelExtents)(void*, PangoRect*, PangoRect*) =
        Resolve<void(void*, PangoRect*, PangoRect*)>("pango_layout_get_pixel_extents");
    PangoLine* (*line)(void*, int) = Resolve<PangoLine*(void*, int)>("pango_layout_get_line_readonly");
    const char* (*layoutText)(void*) = Resolve<const char*(void*)>("pango_layout_get_text");
    void (*allocation)(void*, PangoRect*) = Resolve<void(void*, PangoRect*)>("gtk_widget_get_allocation");
    void* (*gdkWindow)(void*) = Resolve<void*(void*)>("gtk_widget_get_window");
    void (*frameExtents)(void*, PangoRect*) = Resolve<void(void*, PangoRect*)>("gdk_window_get_frame_extents");

    bool Complete() const
    {
        return listToplevels && children && mapped && allocatedWidth && windowTitle && messageArea && actionArea &&
               respond && labelText && labelLayout && lineCount && pixelExtents && line && layoutText && allocation &&
               gdkWindow && frameExtents;
    }
};

bool Is(void* widget, const char* typeName)
{
    // The lookup gives 0 until GTK has registered the type, so before the first message box exists
    // the answer is simply false.
    const GType type = g_type_from_name(typeName);
    return type && G_TYPE_CHECK_INSTANCE_TYPE(widget, type);
}

// The visible labels below a widget, depth first.
void Labels(const Gtk& gtk, void* widget, std::vector<void*>& labels)
{
    if (Is(widget, "GtkLabel")) {
        if (gtk.mapped(widget))
            labels.push_back(widget);
        return;
    }
    if (!Is(widget, "GtkContainer"))
        return;
    GList* children = gtk.children(widget);
    for (GList* child = children; child; child = child->next)
        Labels(gtk, child->data, labels);
    // The list belongs to the caller, the widgets in it to their container, so only the list is
    // freed.
    g_list_free(children);
}

constexpr int GTK_RESPONSE_CANCEL = -6;

// Lives on the heap from ReadNextGtkBox until the tick that returns G_SOURCE_REMOVE, which deletes
// it; seen belongs to the caller.
struct Reading
{
    GtkBoxSeen* seen;
    std::function<void(const GtkBoxSeen&)> beforeClose;
    int attempts = 0;
    int drawn = 0; // ticks since the box was first seen laid out
};

// Ticks (50 ms) a box is given to be drawn before it is pictured.
constexpr int DRAWING_TICKS = 6;

gboolean ReadBox(gpointer data)
{
    auto* reading = static_cast<Reading*>(data);
    const Gtk gtk;
    // Gives up on the 101st tick, about five seconds in, leaving found false so that the caller
    // can tell no box was read.
    if (!gtk.Complete() || ++reading->attempts > 100) {
        delete reading;
        return G_SOURCE_REMOVE;
    }
    void* box = nullptr;
    GList* windows = gtk.listToplevels();
    for (GList* window = windows; window && !box; window = window->next) {
        if (Is(window->data, "GtkMessageDialog") && gtk.mapped(window->data))
            box = window->data;
    }
    g_list_free(windows);
    // GTK reports a width of 1 for a widget that has not been given its size yet.
    if (!box || gtk.allocatedWidth(box) <= 1)
        return G_SOURCE_CONTINUE;
    // Ticks are counted only when there is a callback: five pass and the sixth reads, about 250 ms
    // after the box was first seen laid out.
    if (reading->beforeClose && ++reading->drawn < DRAWING_TICKS)
        return G_SOURCE_CONTINUE;

    GtkBoxSeen& seen = *reading->seen;
    seen.found = true;
    seen.title = gtk.windowTitle(box) ? gtk.windowTitle(box) : "";
    seen.width = gtk.allocatedWidth(box);
    std::vector<void*> labels;
    Labels(gtk, gtk.messageArea(box), labels);
    seen.messageFits = !labels.empty();
    for (void* label : labels) {
        seen.message += (seen.message.empty() ? "" : "\n") + std::string(gtk.labelText(label));
        void* layout = gtk.labelLayout(label);
        seen.messageLines += gtk.lineCount(layout);
        const std::string text = gtk.layoutText(layout);
        for (int i = 0; i < gtk.lineCount(layout); ++i) {
            const PangoLine* line = gtk.line(layout, i);
            // Start and length count bytes, as substr does on this UTF-8 text, so accented letters
            // do not shift the cut.
            seen.lines.push_back(text.substr(line->startIndex, line->length));
        }
        PangoRect ink{}, logical{};
        gtk.pixelExtents(layout, &ink, &logical);
        seen.messageFits = seen.messageFits && logical.width <= gtk.allocatedWidth(label);
    }
    labels.clear();
    Labels(gtk, gtk.actionArea(box), labels);
    // By where GTK put them.
    std::vector<std::pair<int, std::string>> buttons;
    for (void* label : labels) {
        PangoRect where{};
        gtk.allocation(label, &where);
        buttons.emplace_back(where.x, gtk.labelText(label));
    }
    // Pairs compare by x first, which gives left to right whatever order the container lists its
    // children in.
    std::sort(buttons.begin(), buttons.end());
    for (const auto& button : buttons)
        seen.buttons.push_back(button.second);
    PangoRect frame{};
    gtk.frameExtents(gtk.gdkWindow(box), &frame);
    seen.frameX = frame.x;
    seen.frameY = frame.y;
    seen.frameWidth = frame.width;
    seen.frameHeight = frame.height;
    if (reading->beforeClose)
        reading->beforeClose(seen);
    // Comes after everything has been read, since the response ends the modal loop and the box may
    // then be destroyed.
    gtk.respond(box, GTK_RESPONSE_CANCEL);
    delete reading;
    return G_SOURCE_REMOVE;
}

} // namespace

void ReadNextGtkBox(GtkBoxSeen& seen, std::function<void(const GtkBoxSeen&)> beforeClose)
{
    g_timeout_add(50, &ReadBox, new Reading{&seen, std::move(beforeClose)});
}
