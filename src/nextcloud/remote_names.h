// How an upload names things on the server: the remote file name built from
// the local file or its folder, and URLs grown segment by segment, kept both
// as shown to the user and as sent (each segment percent-encoded).
#ifndef TARVIK_NEXTCLOUD_REMOTE_NAMES_H_
#define TARVIK_NEXTCLOUD_REMOTE_NAMES_H_

#include <string>
#include <string_view>

#include "webdav/answers.h"

namespace nextcloud {

// The extension of |file|: from the last "." of its last path element ("\"
// and "/" both end an element), dot included; empty without one.
std::string FileExtension(std::string_view file);

// What gives a file its name on the server: the folder holding it (whenever
// a folder setting is given), else its own name (with a file setting), else
// nothing but the postfix and the extension.
enum class NameFrom { kNothing, kFile, kFolder };

// The name |file| gets on the server: the name |from| says, then "_" and
// |postfix| (when not empty) and the extension.
std::string RemoteFileName(const std::string& file, NameFrom from,
                           const std::string& postfix);

// |segment| as a link the user copies writes it: what a URL cannot carry
// literally (%, #, ?, blanks, control characters and the like) as %XX, and
// everything else, letters of any script among it, as it is.
std::string LinkSegment(std::string_view segment);

// A URL as the user sees it in the messages, as a link to copy, and as it
// goes on the wire.
struct RemoteUrl {
  std::string shown;
  std::string link;
  std::string wire;

  // Starts at |base|, used exactly as given in every form but the one
  // shown, where a password in it is masked.
  static RemoteUrl At(const std::string& base);
  // The URL with "/" and |segment| appended (escaped for the link and the
  // wire).
  RemoteUrl Child(std::string_view segment) const;
};

// |url| as the WebDAV client takes it: a file, or a folder (with a final
// "/", as collections are named).
webdav::Url AsFile(const RemoteUrl& url);
webdav::Url AsFolder(const RemoteUrl& url);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_REMOTE_NAMES_H_
