// A user's program of the screen control: shows an empty screen offscreen into an image.
#include "screen/uQvnScreen.h"

#include <QApplication>
#include <QImage>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qvn::TQvnScreen screen;
    screen.SetQvnFields(nullptr);
    QImage image;
    screen.GetScreenImage(image);
    return image.isNull() ? 1 : 0;
}
