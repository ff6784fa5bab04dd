// The view that shows the preview strip of the current depth.
#pragma once
#include <View.h>

class SHPreview : public BView {
public:
    SHPreview();
    virtual ~SHPreview();
    virtual void Draw(BRect update);
};

extern SHPreview *preview;
