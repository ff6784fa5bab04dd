// BStringView: one line of text, aligned in its frame and vertically centred.
#pragma once
#include <string>
#include "View.h"

class BStringView : public BView {
public:
    BStringView(BRect frame, const char *name, const char *text, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                uint32 flags = B_WILL_DRAW);
    virtual ~BStringView();

    virtual void Draw(BRect updateRect);
    virtual void AttachedToWindow();

    void SetText(const char *text);  // redraws
    const char *Text() const;
    void SetAlignment(alignment flag);
    alignment Alignment() const;

private:
    std::string fText;
    alignment fAlign = B_ALIGN_LEFT;
};
