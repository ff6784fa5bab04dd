#include "app/SHApplication.h"

int main(int, char **) {
    SHApplication app;
    return 0;
}
