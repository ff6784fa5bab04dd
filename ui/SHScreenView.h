// The desktop miniature and its pop-up menu.
#pragma once
#include <Rect.h>
#include <View.h>

class BPopUpMenu;

// The monitor's screen inside the miniature, in the view's coordinates: the
// only part of the picture the view colour shows, and all the Color Changer
// repaints.
inline constexpr BRect kScreenArea(5, 5, 29, 23);

class SHScreenView : public BView {
public:
    SHScreenView();
    virtual ~SHScreenView();
    virtual void AttachedToWindow();
    virtual void Draw(BRect update);
    virtual void MouseDown(BPoint where);
    virtual void MessageReceived(BMessage *message);

private:
    BPopUpMenu *popup = nullptr;
};

extern SHScreenView *scrview;
