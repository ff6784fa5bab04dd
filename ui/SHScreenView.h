// The desktop miniature and its pop-up menu.
#pragma once
#include <View.h>

class BPopUpMenu;

class SHScreenView : public BView {
public:
    SHScreenView();
    virtual ~SHScreenView();
    virtual void AttachedToWindow();
    virtual void Draw(BRect update);
    virtual void MouseDown(BPoint where);

private:
    BPopUpMenu *popup = nullptr;
};

extern SHScreenView *scrview;
