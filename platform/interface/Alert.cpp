// BAlert: a modal window centred on the screen with an icon, lines of text
// and up to three buttons, the last of them the default.
#include "Alert.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Button.h"
#include "Invoker.h"
#include "View.h"
#include "display/Presenter.h"
#include "interface/Deliver.h"
#include "interface/Look.h"
#include "interface/WindowPrivate.h"

using namespace platform::look;

namespace {

enum : uint32 { kAlertButton = '_ALB' };

constexpr float kMargin = 12;
constexpr float kStripe = 30;  // the darker band behind the icon
constexpr float kIconSize = 32;
constexpr float kTextLeft = 60;
constexpr float kButtonGap = 9;
constexpr float kMinWidth = 310;

// Cuts at each newline and keeps empty pieces, so "a\n\nb" gives three lines and "a\n" gives "a"
// and "". Null or empty text still gives one empty line, so the result is never empty.
std::vector<std::string> split_lines(const char *text) {
    std::vector<std::string> lines;
    std::string s = text ? text : "";
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        lines.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Rounded up to whole pixels. The constructor sizes the window with this step and Draw advances by
// it, so both must keep using it or the text and the space left for it drift apart.
float line_step(const BFont *font) {
    font_height fh;
    font->GetHeight(&fh);
    return std::ceil(fh.ascent + fh.descent + fh.leading);
}

// The alert's panel: the band, the icon and the text.
class AlertView : public BView {
public:
    AlertView(BRect frame, alert_type type, std::vector<std::string> lines)
        : BView(frame, "", B_FOLLOW_ALL_SIDES, B_WILL_DRAW), fType(type), fLines(std::move(lines)) {
        SetViewColor(kPanel);
        SetLowColor(kPanel);
    }

    void Draw(BRect) override {
        float textLeft = kMargin;
        if (fType != B_EMPTY_ALERT) {
            SetHighColor(tint(kPanel, 0.9f));
            // Rectangles include both end points, hence the - 1: columns 0 to 29 make a band 30
            // pixels wide. The icon covers columns 18 to 49 and so straddles the band's edge.
            FillRect(BRect(0, 0, kStripe - 1, Bounds().bottom));
            DrawIcon(BRect(18, kMargin, 18 + kIconSize - 1, kMargin + kIconSize - 1));
            textLeft = kTextLeft;
        }
        BFont font;
        GetFont(&font);
        font_height fh;
        font.GetHeight(&fh);
        float step = line_step(&font);
        float baseline = kMargin + std::floor(fh.ascent + 0.5f);
        SetHighColor(kText);
        for (const std::string &line : fLines) {
            // Empty lines draw nothing but still move the baseline down, which keeps blank lines
            // in the text visible as gaps.
            if (!line.empty()) DrawString(line.c_str(), BPoint(textLeft, baseline));
            baseline += step;
        }
    }

private:
    // Paints back to front, so the order of the calls matters: shadow, disc, outline, then the
    // sign. Draw does not call it for B_EMPTY_ALERT; a type without a case of its own gets the
    // blue disc with the "i".
    void DrawIcon(BRect r) {
        rgb_color fill, edge;
        bool exclaim = false;
        switch (fType) {
            case B_WARNING_ALERT:
                fill = {250, 200, 40, 255};
                edge = {120, 90, 0, 255};
                exclaim = true;
                break;
            case B_STOP_ALERT:
                fill = {210, 40, 40, 255};
                edge = {100, 0, 0, 255};
                exclaim = true;
                break;
            case B_IDEA_ALERT:
                fill = {250, 230, 110, 255};
                edge = {120, 100, 20, 255};
                break;
            default:
                fill = {80, 128, 208, 255};
                edge = {24, 48, 112, 255};
                break;
        }
        // A shadow, the disc, and a white "i" (or "!").
        SetHighColor(tint(kPanel, 0.7f));
        FillEllipse(r.OffsetByCopy(2, 2));
        SetHighColor(fill);
        FillEllipse(r);
        SetHighColor(edge);
        StrokeEllipse(r);
        float cx = r.left + std::floor(kIconSize / 2);
        SetHighColor(kLight);
        if (exclaim) {
            FillRect(BRect(cx - 2, r.top + 6, cx + 1, r.top + 19));
            FillRect(BRect(cx - 2, r.top + 23, cx + 1, r.top + 26));
        } else {
            FillEllipse(BRect(cx - 3, r.top + 5, cx + 2, r.top + 10));
            FillRect(BRect(cx - 2, r.top + 13, cx + 1, r.top + 25));
            FillRect(BRect(cx - 4, r.top + 13, cx - 2, r.top + 14));
            FillRect(BRect(cx - 4, r.top + 24, cx + 3, r.top + 25));
        }
    }

    alert_type fType;
    std::vector<std::string> fLines;
};

// Takes a size in pixels and returns a frame with inclusive edges, hence the + 1 and - 1. On a
// screen 1024 wide starting at 0, a width of 310 gives x = floor(714 / 2) = 357 and a right edge
// of 666.
BRect centred(float width, float height) {
    const BRect screen = platform::screen_frame();
    float x = screen.left + std::floor((screen.Width() + 1 - width) / 2);
    float y = screen.top + std::floor((screen.Height() + 1 - height) / 2);
    return BRect(x, y, x + width - 1, y + height - 1);
}

}  // namespace

// labels and buttons run in parallel: the same index names the same button, and it is also the
// "which" value reported. The buttons belong to the panel's view tree and are only borrowed here;
// the invoker is owned.
struct BAlert::AlertData {
    std::string text;
    std::vector<std::string> labels;
    std::vector<BButton *> buttons;
    BInvoker *invoker = nullptr;
    bool answered = false;
};

BAlert::BAlert(const char *title, const char *text, const char *button0, const char *button1, const char *button2,
               button_width width, alert_type type)
    : BWindow(BRect(0, 0, 99, 99), title, B_MODAL_WINDOW_LOOK, B_MODAL_APP_WINDOW_FEEL,
              B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_NOT_CLOSABLE | B_NOT_MINIMIZABLE),
      fAlert(new AlertData) {
    platform::set_window_kind(this, platform::WindowKind::Modal);
    fAlert->text = text ? text : "";
    // Null labels are skipped, so indices count only the labels given: with button0 null, button1
    // becomes index 0.
    for (const char *label : {button0, button1, button2})
        if (label) fAlert->labels.push_back(label);
    // At least one label must exist, since the code below uses widths.size() - 1 and
    // buttons.back().
    if (fAlert->labels.empty()) fAlert->labels.push_back("OK");

    std::vector<std::string> lines = split_lines(text);
    const BFont *font = be_plain_font;
    float textWidth = 0;
    // Measured with be_plain_font, while the panel draws with its own font; the text fits as long
    // as the two agree.
    for (const std::string &l : lines) textWidth = std::max(textWidth, std::ceil(font->StringWidth(l.c_str())));
    float textHeight = lines.size() * line_step(font);
    float textLeft = type == B_EMPTY_ALERT ? kMargin : kTextLeft;

    // Buttons: as usual, at least 75 pixels; from the widest, all as wide
    // as the widest; from the label, each its own.
    std::vector<float> widths;
    float widest = 0, height = 0;
    for (size_t i = 0; i < fAlert->labels.size(); ++i) {
        // A throwaway button, never attached to the window, serves only to measure. It must be
        // made default before it is measured, because the ring adds 6 pixels each way.
        BButton probe(BRect(0, 0, 10, 10), "", fAlert->labels[i].c_str(), nullptr);
        probe.MakeDefault(i + 1 == fAlert->labels.size());
        float w, h;
        probe.GetPreferredSize(&w, &h);
        if (width == B_WIDTH_FROM_LABEL)
            w = std::ceil(font->StringWidth(fAlert->labels[i].c_str())) + 20 + (probe.IsDefault() ? 6 : 0);
        widths.push_back(w);
        widest = std::max(widest, w);
        // All buttons share the greatest height, so the others are as tall as the default one with
        // its ring.
        height = std::max(height, h);
    }
    if (width == B_WIDTH_FROM_WIDEST)
        for (float &w : widths) w = widest;
    // Widths of 75 and 81 give 75 + 81 + one gap of 9 = 165.
    float buttonsWidth = 0;
    for (float w : widths) buttonsWidth += w;
    buttonsWidth += kButtonGap * (widths.size() - 1);

    // The icon needs 2 pixels more than its size for the shadow, which is drawn shifted by (2, 2).
    float contentHeight = std::max(textHeight, type == B_EMPTY_ALERT ? 0.0f : kIconSize + 2);
    // Text 400 wide beside an icon gives 60 + 400 + 12 = 472; short text with narrow buttons falls
    // back to 310.
    float winWidth = std::max({kMinWidth, textLeft + textWidth + kMargin, textLeft + buttonsWidth + kMargin});
    float winHeight = kMargin + contentHeight + kMargin + height + 10;
    BRect frame = centred(winWidth, winHeight);
    MoveTo(frame.LeftTop());
    // ResizeTo takes the distance between the edges, one less than the pixel count, which is what
    // Width() and Height() return. It must come before the panel is made, as that takes its frame
    // from Bounds().
    ResizeTo(frame.Width(), frame.Height());

    AlertView *panel = new AlertView(Bounds(), type, lines);
    AddChild(panel);
    // The row is aligned right and filled from left to right, so the last button, the default,
    // ends at the right margin.
    float x = winWidth - kMargin - buttonsWidth;
    float top = winHeight - 10 - height;
    for (size_t i = 0; i < fAlert->labels.size(); ++i) {
        BMessage *m = new BMessage(kAlertButton);
        m->AddInt32("which", static_cast<int32>(i));
        BButton *b = new BButton(BRect(x, top, x + widths[i] - 1, top + height - 1), "", fAlert->labels[i].c_str(), m);
        if (i + 1 == fAlert->labels.size()) b->MakeDefault(true);
        panel->AddChild(b);
        b->SetTarget(this);
        fAlert->buttons.push_back(b);
        x += widths[i] + kButtonGap;
    }
    fAlert->buttons.back()->MakeFocus(true);
}

// Deletes the invoker passed to Go, so the caller must hand over one made with new and not delete
// it. The buttons are not deleted here.
BAlert::~BAlert() {
    delete fAlert->invoker;
    delete fAlert;
}

// The result is a constant -1, not a button index. With no invoker stored, an answer only closes
// the alert.
int32 BAlert::Go() {
    Show();
    return -1;
}

status_t BAlert::Go(BInvoker *invoker) {
    // Stored before Show, so that it is in place when the first answer arrives. A null invoker is
    // allowed and means that nothing is told.
    fAlert->invoker = invoker;
    Show();
    return B_OK;
}

void BAlert::MessageReceived(BMessage *message) {
    if (message->what != kAlertButton) {
        BWindow::MessageReceived(message);
        return;
    }
    // Only the first answer counts: a second button message already queued before the window goes
    // must not invoke again.
    if (fAlert->answered) return;
    fAlert->answered = true;
    int32 which = message->GetInt32("which", -1);
    if (BInvoker *inv = fAlert->invoker; inv && inv->Message()) {
        // Works on a copy, so the invoker's own message does not gain a "which" field. An invoker
        // without a message is not invoked at all.
        BMessage reply(*inv->Message());
        reply.AddInt32("which", which);
        platform::invoke_and_report(inv, &reply, (std::string("the invoker of alert \"") + Title() + "\"").c_str());
    }
    Quit();  // on the alert's own thread: the window goes after this message
}

// Looks at keys before the focus view does. Only a string of exactly one byte is considered;
// everything not handled here, such as Space, goes on to the base class.
void BAlert::DispatchMessage(BMessage *message, BHandler *target) {
    if (message->what == B_KEY_DOWN && !fAlert->answered) {
        const char *bytes = nullptr;
        if (message->FindString("bytes", &bytes) == B_OK && bytes && bytes[0] && !bytes[1]) {
            BButton *press = nullptr;
            if (bytes[0] == B_ENTER) {
                // The focused button, else the default one.
                press = fAlert->buttons.back();
                for (BButton *b : fAlert->buttons)
                    if (b->IsFocus()) press = b;
            } else if (bytes[0] == B_ESCAPE && fAlert->buttons.size() == 1) {
                press = fAlert->buttons.front();
            }
            if (press) {
                platform::invoke_control(press);
                // Stops here, otherwise a focused button would see the same Enter in its KeyDown
                // and invoke a second time.
                return;
            }
        }
    }
    BWindow::DispatchMessage(message, target);
}

const char *BAlert::Text() const { return fAlert->text.c_str(); }

int32 BAlert::CountButtons() const { return static_cast<int32>(fAlert->labels.size()); }

// Gives null for an index out of range. The string belongs to the alert and must not be used after
// it is deleted.
const char *BAlert::ButtonLabel(int32 index) const {
    if (index < 0 || index >= CountButtons()) return nullptr;
    return fAlert->labels[index].c_str();
}
