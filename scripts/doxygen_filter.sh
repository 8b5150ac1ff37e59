#!/bin/sh
# Doxygen's input filter for the kit's public headers, which are commented
# in plain // lines, as the rest of the code is: the opening paragraph of a
# header becomes the file's documentation, every other comment the
# documentation of the declaration under it, a trailing comment that of its
# line. A comment over one declaration of several names (a = 1, b = 2;)
# documents each of them (a member group). Comment text is taken literally:
# the characters Doxygen would read as commands or markup are escaped.
# Preprocessor lines, closing braces and comments inside an inline
# function's body stay plain comments.
#
#   scripts/doxygen_filter.sh <header>     (Doxygen's INPUT_FILTER)
exec awk '
  function literal(text) {
    gsub(/\\/, "\\\\\\\\", text)
    gsub(/[<>#@&$%]/, "\\\\&", text)
    return text
  }
  function is_declaration(line) {
    # Anything but a blank line, a comment, a brace, a preprocessor line or
    # an access label.
    return line !~ /^[ \t]*$/ && line !~ /^[ \t]*\/\// && line !~ /^[ \t]*(}|#|public:|private:|protected:)/
  }
  function flush_group() {
    if (group_open) { print "//!@}"; group_open = 0 }
  }
  BEGIN { in_header = 1; body_depth = 0; pending = 0 }
  { lines[NR] = $0 }
  END {
    for (i = 1; i <= NR; ++i) {
      line = lines[i]
      # The leading comment block: the file.
      if (in_header && line ~ /^\/\//) {
        if (!file_started) { print "//! @file"; file_started = 1 }
        sub(/^\/\/ ?/, "", line)
        print "//! " literal(line)
        continue
      }
      in_header = 0
      if (line ~ /^[ \t]*\/\// && body_depth == 0) {
        # The first line of a comment block: a group when the block stands
        # over two declarations or more.
        if (!in_comment) {
          flush_group()
          j = i
          while (j <= NR && lines[j] ~ /^[ \t]*\/\//) ++j
          if (j <= NR && lines[j] ~ /=[^;(]*,/) {
            print "//!@{"
            group_open = 1
          }
          in_comment = 1
        }
        indent = line
        sub(/\/\/.*$/, "", indent)
        text = line
        sub(/^[ \t]*\/\/ ?/, "", text)
        print indent "/// " literal(text)
        continue
      }
      in_comment = 0
      if (group_open && !is_declaration(line)) flush_group()
      ends_group = group_open && line ~ /;[ \t]*(\/\/.*)?$/
      code = line
      sub(/[ \t]*\/\/.*$/, "", code)
      # A trailing comment, but not after a brace, a preprocessor line or a
      # NOLINT.
      if (body_depth == 0 && line ~ /[^ \t].*[ \t]\/\/ / && code !~ /^[ \t]*(}|#)/ &&
          line !~ /\/\/ NOLINT/) {
        at = index(line, " // ")
        if (at == 0) at = index(line, "\t// ")
        print substr(line, 1, at) "///< " literal(substr(line, at + 4))
      } else {
        print line
      }
      if (ends_group) flush_group()
      opens = gsub(/{/, "{", code)
      closes = gsub(/}/, "}", code)
      if (body_depth > 0) {
        body_depth += opens - closes
      } else if (code ~ /\)[^;]*{[^}]*$/) {
        body_depth = opens - closes
      }
    }
    flush_group()
  }
' "$1"
