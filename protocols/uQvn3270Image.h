#pragma once
// Screen images of 3270 screens whose field lists nobody has made: a record that
// moved no field attribute changes only the texts of the fields it wrote to, so the
// image is the last screen's with those fields written anew, and a trace need not
// build every screen's field lists for its image alone.

#include "protocols/uQvn3270Fields.h"
#include "session/uQvnBasFld.h"

#include <functional>
#include <memory>

namespace qvn {

// A published screen as its field build sees it: what an image of its fields is made from.
struct T3270ImageSource : TFieldImageCache::Source {
    const void *Session = nullptr; // whose screen
    T3270Snapshot Screen;
    T3270FieldOptions Options;
    bool ExcludeEmptyFields = false;
};

// The image of the host fields the session builds from Now, numbered ScreenId. When
// Cache's last image was made from a screen of the same session, size and settings,
// and Now holds its field attributes where that screen held them, the image is
// rewritten from it; otherwise Full() makes it with Cache from the built lists. Cache
// then holds the image made, as made from Now.
QByteArray Screen3270Image(std::shared_ptr<const T3270ImageSource> Now, int ScreenId, bool HidePasswordFields,
                           int AnsiCp, TFieldImageCache &Cache, const std::function<QByteArray()> &Full);

} // namespace qvn
