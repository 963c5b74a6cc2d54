// The libraries that only the Windows executables contain: the mingw-w64 runtime and its
// threads library, linked in statically, and GCC's runtime.
#include "web/license.h"

namespace glimro::web {

// Returns a view of a string literal, which has static storage, so the view stays valid for the
// whole run and nobody frees it. The view's length is found by counting up to the first null
// character, so the text must not contain one. Each line here has its section in systemNotices(),
// in the same order; a library added to or dropped from one function needs the same change in the
// other.
std::string_view systemLibraries() {
  // The raw literal keeps spaces and line breaks exactly as typed, so reindenting it would change
  // the text that is returned. The text begins directly after the opening parenthesis, so there is
  // no blank line before the first entry, and it ends with a line break, so whatever is appended
  // starts on a new line. Names are padded to 35 characters to line up the licences: the GCC entry
  // takes 33 and gets two spaces, the winpthreads entry takes 25 and gets ten.
  return R"NOTICE(- mingw-w64 runtime                Zope Public License 2.1
- winpthreads (mingw-w64)          MIT License, BSD 3-clause License
- GCC runtime (libstdc++, libgcc)  GPL 3 with the GCC Runtime Library Exception
)NOTICE";
}

// Returns one section per library listed by systemLibraries(), each under a title underlined with
// as many dashes as the title has characters. As there, the view points to a literal with static
// storage and can be kept or copied freely. The winpthreads section carries two licences, one for
// the library and one for the two headers named in it, which is why its entry in the list names
// two.
std::string_view systemNotices() {
  // The text starts with two line breaks, the one after the opening parenthesis and the empty line
  // below it. Appended to text that ends in a line break, they leave two blank lines before the
  // first title, the same gap that separates the sections inside. Quotes, backquotes and
  // parentheses in the notices need no escaping, because only a closing parenthesis followed by
  // NOTICE and a quote ends the literal. Keep the wording and line breaks as they are, since these
  // are licence texts to be reproduced.
  return R"NOTICE(

mingw-w64 runtime
-----------------

Copyright (c) 2009-2016 the mingw-w64 project

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

   1. Redistributions in source code must retain the accompanying
      copyright notice, this list of conditions, and the following
      disclaimer.
   2. Redistributions in binary form must reproduce the accompanying
      copyright notice, this list of conditions, and the following
      disclaimer in the documentation and/or other materials provided
      with the distribution.
   3. Names of the copyright holders must not be used to endorse or
      promote products derived from this software without prior
      written permission from the copyright holders.
   4. The right to distribute this software or to use it for any
      purpose does not give you the right to use Servicemarks (sm) or
      Trademarks (tm) of the copyright holders.  Use of them is
      covered by separate agreement with the copyright holders.
   5. If any files are modified, you must cause the modified files to
      carry prominent notices stating that you changed the files and
      the date of any change.

Disclaimer

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS ``AS IS'' AND ANY
EXPRESSED OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR
PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDERS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR
BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY,
WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE
OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE,
EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.


winpthreads
-----------

Copyright (c) 2011-2016 mingw-w64 project

Permission is hereby granted, free of charge, to any person obtaining
a copy of this software and associated documentation files (the
"Software"), to deal in the Software without restriction, including
without limitation the rights to use, copy, modify, merge, publish,
distribute, sublicense, and/or sell copies of the Software, and to
permit persons to whom the Software is furnished to do so, subject to
the following conditions:

The above copyright notice and this permission notice shall be included
in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND,
EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.
IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY
CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT,
TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE
SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.

pthread.h and pthread_compat.h:

Copyright (c) 2010 Lockless Inc.

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

 * Redistributions of source code must retain the above copyright
   notice, this list of conditions and the following disclaimer.
 * Redistributions in binary form must reproduce the above copyright
   notice, this list of conditions and the following disclaimer in
   the documentation and/or other materials provided with the
   distribution.
 * Neither the name of Lockless Inc. nor the names of its
   contributors may be used to endorse or promote products derived
   from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
"AS IS" AN ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT
LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR
A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT
HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT,
INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING,
BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS
OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED
AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT
LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY
WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.


GCC runtime
-----------

The C++ standard library (libstdc++) and libgcc are linked into this program
under the GNU General Public License version 3 with the GCC Runtime Library
Exception version 3.1, which places no conditions on a program compiled with
GCC such as this one.
)NOTICE";
}

}  // namespace glimro::web
