// flipwise.Board: a position and the side to move, with the rules a game
// needs, as a plain CPython type over the engine's bitboards.
//
// A game loop calls legal_moves() and play() once a ply, so their cost is
// the call itself: the type is written against CPython's own interface
// (vectorcall methods, a fixed object layout, one shared tuple per square)
// rather than through pybind11. Measured in a random-game loop, the board's
// share of a ply came to about 100 ns this way and 550 ns through a
// pybind11 class over the same rules, whose dispatch and argument casting
// cost several times the rules' work.
#include "module/board_type.h"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>  // the member types' older names
// Older headers spell these names without the prefix. Mapping the old spelling to the new one lets
// board_members below use a single form whichever Python it is built against.
#define Py_T_OBJECT_EX T_OBJECT_EX
#define Py_READONLY READONLY
#endif

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>

#include "engine/core/perft.h"
#include "engine/core/position.h"
#include "engine/core/types.h"

namespace flipwise::module {

namespace {

// What a game loop reads every ply is kept as Python objects in plain slots:
// the interpreter reads a slot without calling anything.
struct BoardObject {
    // The object header has to come first: as_board casts a PyObject* straight to this struct, and
    // CPython reads the reference count and type at the start.
    PyObject_HEAD
    PyObject* player_obj;  // the ints 1 and 2, and the bools, shared
    // Stored next to player_obj so that reading it is a slot load as well. new_board fills both
    // from shared.players, and each board owns one reference to each.
    PyObject* opponent_obj;
    // must_pass_obj and game_over_obj are never both True. Both are False while the side to move
    // has a move; when it has none, exactly one is True, depending on whether the opponent can
    // move.
    PyObject* must_pass_obj;
    PyObject* game_over_obj;
    // The discs are stored by colour, not by side to move. position_of turns them into the mover's
    // view, and board_after turns such a view back into colours.
    Bits black;
    Bits white;
    Bits legal;  // the side to move's moves
    int player;  // BLACK or WHITE
};

// Made once when the module is first executed, and kept: the module is never
// unloaded and runs in one interpreter.
struct Shared {
    // Null until make_shared has succeeded. add_board tests it to build the shared objects once,
    // and board_state tests it before comparing types.
    PyTypeObject* type = nullptr;
    // A subclass of ValueError, so a caller that catches ValueError around play() or pass_turn()
    // also catches an illegal move.
    PyObject* illegal_move = nullptr;
    // Indexed by row * 8 + col but holding (col, row): entry 19 is the tuple (3, 2). Lists of
    // squares hand out these same tuples with a new reference instead of building fresh ones.
    std::array<PyObject*, 64> squares{};
    std::array<PyObject*, 3> players{};  // 0 (unused), 1, 2
};
// Holds owned references that the functions here borrow. Code that puts one of them in a list or
// returns it must take a reference of its own first.
Shared shared;

// Unchecked: the caller must already know that `obj` is a Board or a subclass. Method and slot
// calls get that from CPython; for other objects, test the type first as board_richcompare and
// board_state do.
BoardObject* as_board(PyObject* obj) { return reinterpret_cast<BoardObject*>(obj); }

// The position as the side to move sees it: `own` is the mover's discs and `opp` the other side's.
// With white to move the two masks therefore change places.
Position position_of(const BoardObject* b) {
    return b->player == BLACK ? Position{b->black, b->white} : Position{b->white, b->black};
}

const char* player_name(int player) { return player == BLACK ? "black" : "white"; }

// The column gives the letter and the row the digit: square 19 has column 3 and row 2, hence "d3".
std::string square_name(int sq) {
    return {static_cast<char>('a' + sq % 8), static_cast<char>('1' + sq / 8)};
}

// A new board of `type` (Board or a subclass); null with an exception set.
PyObject* new_board(PyTypeObject* type, Bits black, Bits white, int player) {
    // The exact type skips the generic allocator's zeroing and GC checks.
    PyObject* obj = type == shared.type ? reinterpret_cast<PyObject*>(PyObject_New(BoardObject, type))
                                        : type->tp_alloc(type, 0);
    // Nothing in the object needs releasing on this path; past this point no step here can fail,
    // so a board is never returned half filled.
    if (!obj) return nullptr;
    BoardObject* b = as_board(obj);
    b->black = black;
    b->white = white;
    b->player = player;
    // The discs and the player must be set before this, since position_of reads them to decide
    // which mask is the mover's.
    const Position pos = position_of(b);
    // Worked out once for each board and kept, so legal_moves(), is_legal(), play() and flips()
    // test or list a stored mask rather than generating the moves again.
    b->legal = pos.moves();
    const bool stuck = !b->legal;
    // The opponent's moves are looked for only when the mover has none, so a usual position costs
    // one move generation. If the mover is stuck and the opponent is not, must_pass is True; if
    // both are stuck, game_over is.
    const bool opponent_stuck = stuck && !pos.opponent_moves();
    // The slots own their references, and board_dealloc drops one for each. A slot added to
    // BoardObject needs a matching pair of lines in the two functions.
    b->player_obj = Py_NewRef(shared.players[player]);
    b->opponent_obj = Py_NewRef(shared.players[opponent_of(player)]);
    b->must_pass_obj = Py_NewRef(stuck && !opponent_stuck ? Py_True : Py_False);
    b->game_over_obj = Py_NewRef(opponent_stuck ? Py_True : Py_False);
    return obj;
}

// Here `pos.own` belongs to `player`, the side now to move, so the masks swap back to colours when
// that is white. The result is of the exact Board type, even when the move was played on an
// instance of a subclass.
PyObject* board_after(const Position& pos, int player) {
    return player == BLACK ? new_board(shared.type, pos.own, pos.opp, player)
                           : new_board(shared.type, pos.opp, pos.own, player);
}

// The list is made at its final size, one place per set bit. Each turn of the loop clears the
// lowest bit, so squares come out in rising order: bits 19 and 26 give (3, 2) and then (2, 3).
PyObject* square_list(Bits squares) {
    PyObject* list = PyList_New(std::popcount(squares));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; squares; squares &= squares - 1, ++i) {
        PyObject* t = shared.squares[first_square(squares)];
        // PyList_SET_ITEM takes over a reference, and the shared table must keep its own, hence
        // the extra one here.
        Py_INCREF(t);
        PyList_SET_ITEM(list, i, t);
    }
    return list;
}

// --- arguments -------------------------------------------------------------

// The parameters of a vectorcall method by name, as Python binds a def's:
// out[i] is the i-th (borrowed) or null when not given. False with TypeError
// set on a call that a def would refuse.
bool bind_args(const char* fname, std::span<const char* const> names, std::size_t required,
               PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    // `out` must have room for every name, and the required parameters must come first in `names`,
    // because the check at the end looks at the first `required` places only.
    const auto n = static_cast<Py_ssize_t>(names.size());
    if (nargs > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", fname, n,
                     n == 1 ? "" : "s", nargs);
        return false;
    }
    // Positional arguments fill the front and the rest are set to null, so the caller's array
    // needs no clearing and a null later on means that the argument was not given.
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;
    // A vectorcall passes keyword values in the same array, right after the positional ones;
    // `kwnames` holds just their names and is null when there are none. The value of keyword k is
    // therefore args[nargs + k].
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t at = 0;
        while (at < n && PyUnicode_CompareWithASCIIString(key, names[at]) != 0) ++at;
        if (at == n) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
            return false;
        }
        // Catches a parameter given both by position and by name. For from_masks(b, w, black=x),
        // `black` finds place 0 already filled and the call is refused.
        if (out[at]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                         names[at]);
            return false;
        }
        out[at] = args[nargs + k];
    }
    for (std::size_t i = 0; i < required; ++i) {
        if (!out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fname, names[i]);
            return false;
        }
    }
    return true;
}

// The one argument of a method of one parameter, by position or by name.
PyObject* single_arg(const char* fname, const char* name, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    // The usual call, one positional argument and no keywords, skips the binding loop. Anything
    // else goes through bind_args, which also words the errors. The result is borrowed, so callers
    // do not release it.
    if (nargs == 1 && !kwnames) return args[0];
    const std::array names{name};
    PyObject* arg = nullptr;
    return bind_args(fname, names, 1, args, nargs, kwnames, &arg) ? arg : nullptr;
}

// 1 or 2, or 0 with ValueError set. Any value equal to 1 or 2 will do, as
// `player in (1, 2)` would take it.
int player_arg(PyObject* obj) {
    // An int, or a bool since that is a subclass of int, is read directly. Other types go through
    // Python's ==, so 1.0 is taken as 1.
    if (PyLong_Check(obj)) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(obj, &overflow);
        if (v == BLACK || v == WHITE) return static_cast<int>(v);
        // -1 is both a possible value and the error mark, so the pending exception tells them
        // apart. An int too large for a long also comes back as -1 but sets no exception, and
        // falls through to the ValueError below.
        if (v == -1 && PyErr_Occurred()) return 0;
    } else {
        for (const int p : {BLACK, WHITE}) {
            PyObject* value = PyLong_FromLong(p);
            if (!value) return 0;
            const int equal = PyObject_RichCompareBool(obj, value, Py_EQ);
            Py_DECREF(value);
            // The object's own comparison may raise. That exception is left as it is rather than
            // replaced by the ValueError.
            if (equal < 0) return 0;
            if (equal) return p;
        }
    }
    PyErr_Format(PyExc_ValueError, "player must be 1 (black) or 2 (white), got %R", obj);
    return 0;
}

// An int 0..7, or -1.
int coordinate(PyObject* obj) {
    // Sets no exception: -1 just means "not a coordinate", and square_arg or square_slow decides
    // what follows. An int too large for a long is read as -1 and so fails the range test too.
    if (!PyLong_Check(obj)) return -1;
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(obj, &overflow);
    return v >= 0 && v < 8 ? static_cast<int>(v) : -1;
}

int square_by_name(PyObject* name) {
    // Blanks around the name are dropped first, so " d3 " names the same square as "d3".
    PyObject* stripped = PyObject_CallMethod(name, "strip", nullptr);
    if (!stripped) return -1;
    int sq = -1;
    if (PyUnicode_GET_LENGTH(stripped) == 2) {
        const Py_UCS4 letter = PyUnicode_READ_CHAR(stripped, 0);
        const Py_UCS4 digit = PyUnicode_READ_CHAR(stripped, 1);
        // The arithmetic is unsigned: a character below 'a' wraps to a huge number, so the single
        // test col < 8 rejects both sides of the range. For "c4", col is 2 and the digit gives row
        // 3, square 26.
        const Py_UCS4 col = letter >= 'A' && letter <= 'H' ? letter - 'A' : letter - 'a';
        if (col < 8 && digit >= '1' && digit <= '8') sq = static_cast<int>((digit - '1') * 8 + col);
    }
    if (sq < 0)
        PyErr_Format(PyExc_ValueError, "%R is not a square; squares are named a1 to h8", stripped);
    Py_DECREF(stripped);
    return sq;
}

// `col, row = square`, with the errors of that statement.
bool unpack_pair(PyObject* obj, PyObject*& first, PyObject*& second) {
    // Any iterable of two items will do, such as a list or a generator. On success the caller owns
    // both references and must release them.
    PyObject* it = PyObject_GetIter(obj);
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(obj)->tp_name);
        }
        return false;
    }
    // Room for three although two are wanted: fetching a third item is how too long an iterable is
    // noticed, without reading the rest of it.
    std::array<PyObject*, 3> got{};
    Py_ssize_t n = 0;
    for (; n < 3; ++n) {
        got[n] = PyIter_Next(it);
        if (!got[n]) break;
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error, so the exception state is checked
    // first. The items already fetched are released on either failure, and the unused places are
    // null, which Py_XDECREF accepts.
    if (PyErr_Occurred() || n != 2) {
        for (PyObject* o : got) Py_XDECREF(o);
        if (PyErr_Occurred()) return false;
        if (n < 2)
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        else
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return false;
    }
    first = got[0];
    second = got[1];
    return true;
}

// Reads names and every pair that square_arg's quick path did not settle. A tuple with a bad
// coordinate is read again here, so that the error message is made in one place.
int square_slow(PyObject* square) {
    if (PyUnicode_Check(square)) return square_by_name(square);
    PyObject* col_obj = nullptr;
    PyObject* row_obj = nullptr;
    if (!unpack_pair(square, col_obj, row_obj)) return -1;
    const int col = coordinate(col_obj);
    const int row = coordinate(row_obj);
    // coordinate() has already turned both objects into plain ints, so they can be released before
    // the range test and no error path has to remember them.
    Py_DECREF(col_obj);
    Py_DECREF(row_obj);
    if (col < 0 || row < 0) {
        PyErr_Format(PyExc_ValueError, "%R is not a square; col and row must be ints 0..7", square);
        return -1;
    }
    return row * 8 + col;
}

// A square as (col, row) or by name: row * 8 + col, or -1 with ValueError set.
int square_arg(PyObject* square) {
    // The usual case, a tuple straight from legal_moves().
    if (PyTuple_CheckExact(square) && PyTuple_GET_SIZE(square) == 2) {
        const int col = coordinate(PyTuple_GET_ITEM(square, 0));
        const int row = coordinate(PyTuple_GET_ITEM(square, 1));
        // When either value is bad, control falls through to square_slow, which raises the error.
        // The quick path itself reports nothing.
        if (col >= 0 && row >= 0) return row * 8 + col;
    }
    return square_slow(square);
}

// A 64-bit mask, or false with an exception set.
bool mask_arg(PyObject* obj, const char* name, Bits& out) {
    // Takes ints and objects with __index__ but not floats, so a mask cannot be rounded on its way
    // in.
    PyObject* index = PyNumber_Index(obj);
    if (!index) return false;
    out = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // A mask with all 64 bits set has the same value as the error mark, so the exception must be
    // checked as well. Negative and too large ints raise OverflowError, reworded below as a
    // ValueError; other exceptions pass through.
    if (out == static_cast<Bits>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be a mask of 64 squares, 0 <= %s < 2**64, got %R",
                     name, name, obj);
        return false;
    }
    return true;
}

// The 64-character text form, blanks ignored; false with ValueError set.
bool parse_text(PyObject* text, Bits& black, Bits& white) {
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "a position is a str of 64 squares, got %.200s",
                     Py_TYPE(text)->tp_name);
        return false;
    }
    std::array<Py_UCS4, 64> chars{};
    Py_ssize_t n = 0;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 ch = PyUnicode_READ_CHAR(text, i);
        if (Py_UNICODE_ISSPACE(ch)) continue;
        // Counting goes on past 64 while storing stops, so the array is never overrun and the
        // error can still give the true number of squares.
        if (n < 64) chars[n] = ch;
        ++n;
    }
    if (n != 64) {
        PyErr_Format(PyExc_ValueError, "a position has 64 squares, got %zd", n);
        return false;
    }
    // Both masks start from zero because the loop only sets bits. Each square adds to at most one
    // of them, so no square ends up with discs of both colours.
    black = white = 0;
    for (int sq = 0; sq < 64; ++sq) {
        switch (chars[sq]) {
            case '-': case '.': break;
            case 'X': case 'x': case '*': black |= square_bit(sq); break;
            case 'O': case 'o': white |= square_bit(sq); break;
            default: {
                // Made into a Python string so that %R can quote it: a control character then
                // shows as an escape in the message.
                PyObject* ch = PyUnicode_FromOrdinal(static_cast<int>(chars[sq]));
                if (!ch) return false;
                PyErr_Format(PyExc_ValueError,
                             "%R at %s is not a square of a position;"
                             " use - or . for empty, X or * for black, O for white",
                             ch, square_name(sq).c_str());
                Py_DECREF(ch);
                return false;
            }
        }
    }
    return true;
}

// The inverse of parse_text for the forms it writes: always 64 characters without blanks, with the
// side to move left out. board_repr therefore adds the player separately.
std::string text_of(const BoardObject* b) {
    std::string text(64, '-');
    for (int sq = 0; sq < 64; ++sq) {
        if (b->black & square_bit(sq)) text[sq] = 'X';
        if (b->white & square_bit(sq)) text[sq] = 'O';
    }
    return text;
}

int cell_of(const BoardObject* b, int sq) {
    return (b->black & square_bit(sq)) ? BLACK : (b->white & square_bit(sq)) ? WHITE : EMPTY;
}

// --- construction ------------------------------------------------------------

// A side named as the command line and fen() name it (X or O, black or
// white...), by the package's own reading of it: 1 or 2, or 0 with ValueError set.
int side_by_name(PyObject* name) {
    // Goes through the Python package at call time, so this needs flipwise.notation to be
    // importable when a text names a side. Whatever parse_player returns is still checked by
    // player_arg.
    PyObject* notation = PyImport_ImportModule("flipwise.notation");
    if (!notation) return 0;
    PyObject* side = PyObject_CallMethod(notation, "parse_player", "O", name);
    Py_DECREF(notation);
    if (!side) return 0;
    const int player = player_arg(side);
    Py_DECREF(side);
    return player;
}

// A reference of our own, dropped with this.
struct Ref {
    // May be null, which stands for a failed call with its exception pending. eight_items assigns
    // this field directly, since copying is deleted; it does so only on a fresh Ref, because an
    // old reference would not be released.
    PyObject* p = nullptr;
    Ref() = default;
    explicit Ref(PyObject* o) : p(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p); }
    explicit operator bool() const { return p != nullptr; }
};

// The text forms the command line reads: "start", the 64 squares, or the 64
// squares, a blank and the side to move (as fen() writes them). `side` is 0
// when the text names none. False with an exception set.
bool parse_position_text(PyObject* text, Bits& black, Bits& white, int& side) {
    side = 0;
    // Something that is not a str is passed on just for parse_text's TypeError; the word splitting
    // below would have no meaning for it.
    if (!PyUnicode_Check(text)) return parse_text(text, black, white);
    const Ref words(PyUnicode_Split(text, nullptr, -1));
    if (!words) return false;
    // With 8 groups of 8 squares and a final "O", n is 9 and the first 8 words join to 64
    // characters, so "O" is the side. Without it, n is 8 and the first 7 join to 56, so the whole
    // text is read as squares.
    const Py_ssize_t n = PyList_GET_SIZE(words.p);
    if (n == 1) {
        const Ref lower(PyObject_CallMethod(PyList_GET_ITEM(words.p, 0), "lower", nullptr));
        if (!lower) return false;
        // Compared in lower case, so "START" works too. Any other single word goes on to
        // parse_text, as does a text with no words, which is refused there for having 0 squares.
        if (PyUnicode_CompareWithASCIIString(lower.p, "start") == 0) {
            const Position start = Position::start_for_black();
            black = start.own;
            white = start.opp;
            return true;
        }
    } else if (n > 1) {
        // The last word after 64 squares is the side to move.
        const Ref empty(PyUnicode_FromString(""));
        const Ref head(empty ? PyList_GetSlice(words.p, 0, n - 1) : nullptr);
        const Ref squares(head ? PyUnicode_Join(empty.p, head.p) : nullptr);
        // One test covers the whole chain: each step is null if the one before it failed, and the
        // exception of the first failure is still pending.
        if (!squares) return false;
        if (PyUnicode_GET_LENGTH(squares.p) == 64)
            return parse_text(squares.p, black, white) && (side = side_by_name(PyList_GET_ITEM(words.p, n - 1))) != 0;
    }
    return parse_text(text, black, white);
}

PyObject* board_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"text", "player", nullptr};
    PyObject* text = nullptr;
    PyObject* player_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:Board", const_cast<char**>(names), &text,
                                     &player_obj))
        return nullptr;
    Bits black = 0;
    Bits white = 0;
    int side = 0;
    if (text) {
        if (!parse_position_text(text, black, white, side)) return nullptr;
    } else {
        const Position start = Position::start_for_black();
        black = start.own;
        white = start.opp;
    }
    // None counts as not given, so the side named in the text, or else black, applies.
    if (player_obj == Py_None) player_obj = nullptr;
    // The order is the argument, then the text's side, then black. A 0 can come only from
    // player_arg, which has set its exception, so the next line just returns.
    const int player = player_obj ? player_arg(player_obj) : side ? side : BLACK;
    if (!player) return nullptr;
    // A text that ends in "O" together with player=1 is refused rather than settled in favour of
    // one of them. A text that names no side accepts either player.
    if (side && player != side) {
        PyErr_Format(PyExc_ValueError, "the text has %s to move, but player is %s", player_name(side),
                     player_name(player));
        return nullptr;
    }
    // Passes on the `type` it was called for, so constructing a subclass gives an instance of that
    // subclass.
    return new_board(type, black, white, player);
}

// Returns false so that a caller can set the error and leave in one statement.
bool bad_shape() {
    PyErr_SetString(PyExc_ValueError, "a board has 8 rows of 8 cells");
    return false;
}

// The 8 items of a sequence whose len() is 8, each read by index into a
// reference of our own: a sequence that lies about its length, or changes
// while it is read, gives an error, never a read past its end.
bool eight_items(PyObject* seq, std::span<Ref, 8> out) {
    // An object without a len() fails here with Python's own exception, so a bare iterator is not
    // accepted as a row or as the board.
    const Py_ssize_t n = PyObject_Size(seq);
    if (n < 0) return false;
    if (n != 8) return bad_shape();
    for (Py_ssize_t i = 0; i < 8; ++i) {
        out[i].p = PySequence_GetItem(seq, i);
        if (!out[i]) {
            // An IndexError means the sequence was shorter than its len() claimed, and is reported
            // as a wrong shape. Other exceptions from the object are left alone. Items already
            // read are released by their Refs.
            if (!PyErr_ExceptionMatches(PyExc_IndexError)) return false;
            PyErr_Clear();
            return bad_shape();
        }
    }
    return true;
}

PyObject* board_from_list(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    static constexpr std::array names{"rows", "player"};
    std::array<PyObject*, 2> arg{};
    if (!bind_args("from_list", names, 1, args, nargs, kwnames, arg.data())) return nullptr;
    // Every cell is held before any converts: int() may run code that
    // changes the rows, and then converts what it was given.
    std::array<Ref, 8> rows;
    if (!eight_items(arg[0], rows)) return nullptr;
    std::array<Ref, 64> held;
    for (int r = 0; r < 8; ++r)
        if (!eight_items(rows[r].p, std::span<Ref, 8>(held.data() + r * 8, 8))) return nullptr;
    // Cells convert as int() converts them; every cell before any is judged.
    std::array<long, 64> cells{};
    for (int sq = 0; sq < 64; ++sq) {
        // As with int(), 2.7 gives 2 and the string "1" gives 1. An object that cannot convert
        // ends the call with its own exception.
        PyObject* number = PyNumber_Long(held[sq].p);
        if (!number) return nullptr;
        int overflow = 0;
        cells[sq] = PyLong_AsLongAndOverflow(number, &overflow);
        // A number too large for a long is kept as -1, which is no cell value, so it is refused
        // with the other bad cells below.
        if (overflow) cells[sq] = -1;
        Py_DECREF(number);
    }
    // BLACK here fixes the point of view and not the side to move: `own` is then black's discs and
    // `opp` white's, the order new_board takes them in. The `player` argument is read separately
    // afterwards.
    const auto discs = position_of_cells(std::span<const long, 64>(cells), BLACK);
    if (!discs) {
        PyErr_SetString(PyExc_ValueError, "board cells must be 0, 1 or 2");
        return nullptr;
    }
    const int player = arg[1] ? player_arg(arg[1]) : BLACK;
    if (!player) return nullptr;
    return new_board(reinterpret_cast<PyTypeObject*>(cls), discs->own, discs->opp, player);
}

PyObject* board_from_masks(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static constexpr std::array names{"black", "white", "player"};
    std::array<PyObject*, 3> arg{};
    if (!bind_args("from_masks", names, 2, args, nargs, kwnames, arg.data())) return nullptr;
    Bits black = 0;
    Bits white = 0;
    if (!mask_arg(arg[0], "black", black) || !mask_arg(arg[1], "white", white)) return nullptr;
    // A square holding both colours would break every rule computed from the masks, so overlapping
    // masks are refused. The message names the first shared square: with only bit 19 in common it
    // says "d3".
    if (const Bits both = black & white) {
        PyErr_Format(PyExc_ValueError, "black and white both have a disc on %s",
                     square_name(first_square(both)).c_str());
        return nullptr;
    }
    const int player = arg[2] ? player_arg(arg[2]) : BLACK;
    if (!player) return nullptr;
    return new_board(reinterpret_cast<PyTypeObject*>(cls), black, white, player);
}

void board_dealloc(PyObject* self) {
    BoardObject* b = as_board(self);
    // Drops the four references that new_board took. The masks and the player are plain values and
    // need nothing.
    Py_DECREF(b->player_obj);
    Py_DECREF(b->opponent_obj);
    Py_DECREF(b->must_pass_obj);
    Py_DECREF(b->game_over_obj);
    // The type is read before tp_free, because `self` is gone afterwards. An instance of a type
    // made at run time holds a reference to it, which is released last, since tp_free is reached
    // through the type.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// --- the rules ---------------------------------------------------------------

PyObject* board_legal_moves(PyObject* self, PyObject*) { return square_list(as_board(self)->legal); }

PyObject* board_play(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* square = single_arg("play", "square", args, nargs, kwnames);
    if (!square) return nullptr;
    const int sq = square_arg(square);
    if (sq < 0) return nullptr;
    const BoardObject* b = as_board(self);
    // The test against the stored mask comes before anything is played, so Position::play is
    // reached only with a legal square. Once the game is over or the side must pass, the mask is
    // empty and every square is refused.
    if (!(b->legal & square_bit(sq))) {
        PyErr_Format(shared.illegal_move, "%s is not a legal move for %s", square_name(sq).c_str(),
                     player_name(b->player));
        return nullptr;
    }
    // The played position is already seen from the next side to move, which is why it is paired
    // with the opponent. `self` is not changed.
    return board_after(position_of(b).play(sq), opponent_of(b->player));
}

// The turned discs of line D, nearest the move first.
template <int D>
void add_line(Bits from, const Position& pos, std::array<int, 64>& out, int& n) {
    Bits line = flips_in<D>(from, pos.own, pos.opp);
    // Directions 0..3 step to higher squares, 4..7 to lower ones.
    for (; line; ++n) {
        // For a move on square 17 that turns 18 and 19 upward, the lowest bit comes first: 18, 19.
        // For a move on 20 that turns the same two downward, the highest comes first: 19, 18.
        const int sq = D < 4 ? std::countr_zero(line) : 63 - std::countl_zero(line);
        out[n] = sq;
        line &= ~square_bit(sq);
    }
}

PyObject* board_flips(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* square = single_arg("flips", "square", args, nargs, kwnames);
    if (!square) return nullptr;
    const int sq = square_arg(square);
    if (sq < 0) return nullptr;
    const BoardObject* b = as_board(self);
    std::array<int, 64> turned{};
    int n = 0;
    // A square that is valid but not a legal move leaves n at 0 and gives an empty list, not an
    // error; only something that is no square raises.
    if (b->legal & square_bit(sq)) {
        const Position pos = position_of(b);
        const Bits from = square_bit(sq);
        // One call per direction, all appending through the same `n`. The list is therefore
        // grouped by direction, and changing the order of these calls changes the order callers
        // see.
        add_line<0>(from, pos, turned, n);
        add_line<1>(from, pos, turned, n);
        add_line<2>(from, pos, turned, n);
        add_line<3>(from, pos, turned, n);
        add_line<4>(from, pos, turned, n);
        add_line<5>(from, pos, turned, n);
        add_line<6>(from, pos, turned, n);
        add_line<7>(from, pos, turned, n);
    }
    PyObject* list = PyList_New(n);
    if (!list) return nullptr;
    for (int i = 0; i < n; ++i) {
        Py_INCREF(shared.squares[turned[i]]);
        PyList_SET_ITEM(list, i, shared.squares[turned[i]]);
    }
    return list;
}

PyObject* board_is_legal(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    PyObject* square = single_arg("is_legal", "square", args, nargs, kwnames);
    if (!square) return nullptr;
    const int sq = square_arg(square);
    if (sq < 0) return nullptr;
    return PyBool_FromLong((as_board(self)->legal & square_bit(sq)) != 0);
}

// These two read the answer back from the Python slots. Comparing addresses is enough, because
// new_board stores nothing there but the True and False singletons.
bool must_pass(const BoardObject* b) { return b->must_pass_obj == Py_True; }
bool game_over(const BoardObject* b) { return b->game_over_obj == Py_True; }

PyObject* board_pass_turn(PyObject* self, PyObject*) {
    const BoardObject* b = as_board(self);
    // False both when the mover has a move and when the game is over; the message below tells
    // which.
    if (!must_pass(b)) {
        PyErr_Format(shared.illegal_move, "%s cannot pass: %s", player_name(b->player),
                     game_over(b) ? "the game is over" : "it has a legal move");
        return nullptr;
    }
    // Goes through new_board so that the legal moves and the flags are worked out afresh for the
    // other side.
    return new_board(shared.type, b->black, b->white, opponent_of(b->player));
}

PyObject* board_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* color = single_arg("count", "color", args, nargs, kwnames);
    if (!color) return nullptr;
    const BoardObject* b = as_board(self);
    // A colour by its number (anything equal to 0, 1 or 2) or its name.
    static constexpr std::array<const char*, 3> color_names{"empty", "black", "white"};
    for (const int c : {EMPTY, BLACK, WHITE}) {
        int equal = 0;
        if (PyUnicode_Check(color)) {
            // Names match exactly, in lower case: "Black" is refused. A str is never compared with
            // the numbers, so "1" is refused too.
            equal = PyUnicode_CompareWithASCIIString(color, color_names[c]) == 0;
        } else {
            PyObject* value = PyLong_FromLong(c);
            if (!value) return nullptr;
            equal = PyObject_RichCompareBool(color, value, Py_EQ);
            Py_DECREF(value);
            if (equal < 0) return nullptr;
        }
        if (equal) {
            // Empty squares are those in neither mask, so the three counts add up to 64.
            const Bits discs = c == BLACK ? b->black : c == WHITE ? b->white : ~(b->black | b->white);
            return PyLong_FromLong(std::popcount(discs));
        }
    }
    PyErr_Format(PyExc_ValueError,
                 "color must be 0 (empty), 1 (black), 2 (white) or one of those names, got %R", color);
    return nullptr;
}

PyObject* board_children(PyObject* self, PyObject*) {
    const BoardObject* b = as_board(self);
    const Position pos = position_of(b);
    if (!b->legal) {
        // No moves for either side: the game is over and there are no children. Otherwise the one
        // child is the same position after the pass.
        if (!pos.opponent_moves()) return PyList_New(0);
        PyObject* passed = new_board(shared.type, b->black, b->white, opponent_of(b->player));
        if (!passed) return nullptr;
        PyObject* list = PyList_New(1);
        if (!list) return Py_DECREF(passed), nullptr;
        PyList_SET_ITEM(list, 0, passed);
        return list;
    }
    PyObject* list = PyList_New(std::popcount(b->legal));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (Bits moves = b->legal; moves; moves &= moves - 1, ++i) {
        PyObject* child = board_after(pos.play(first_square(moves)), opponent_of(b->player));
        // The places not yet filled are null, which a list accepts when it is freed, so dropping
        // the list also releases the children made so far.
        if (!child) return Py_DECREF(list), nullptr;
        PyList_SET_ITEM(list, i, child);
    }
    return list;
}

// Thrown from the count to stop it for a pending Python exception.
struct Interrupted {};

PyObject* board_perft(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* depth_obj = single_arg("perft", "depth", args, nargs, kwnames);
    if (!depth_obj) return nullptr;
    if (!PyLong_Check(depth_obj)) {
        PyErr_Format(PyExc_TypeError, "depth must be an int, got %.200s", Py_TYPE(depth_obj)->tp_name);
        return nullptr;
    }
    int overflow = 0;
    const long depth = PyLong_AsLongAndOverflow(depth_obj, &overflow);
    // As in player_arg, -1 is an error only with an exception pending. An int too large for a long
    // sets `overflow` instead and is refused as out of range below.
    if (depth == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || depth < 0 || depth > 60) {
        PyErr_Format(PyExc_ValueError, "depth must be 0..60, got %R", depth_obj);
        return nullptr;
    }
    // A deep count runs for minutes: Ctrl-C must still stop it.
    const auto poll = [] {
        if (PyErr_CheckSignals() != 0) throw Interrupted{};
    };
    // Interrupted carries nothing because PyErr_CheckSignals has already set the Python exception;
    // catching it here and returning null hands that exception on. No C++ exception of this kind
    // may cross into the interpreter.
    try {
        return PyLong_FromUnsignedLongLong(
            perft(position_of(as_board(self)), static_cast<int>(depth), poll));
    } catch (const Interrupted&) {
        return nullptr;
    }
}

// --- the rest of the protocol -----------------------------------------------

PyObject* board_to_list(PyObject* self, PyObject*) {
    const BoardObject* b = as_board(self);
    PyObject* rows = PyList_New(8);
    if (!rows) return nullptr;
    for (int r = 0; r < 8; ++r) {
        PyObject* row = PyList_New(8);
        if (!row) return Py_DECREF(rows), nullptr;
        // The row goes into `rows` as soon as it exists, so a later failure needs to release just
        // the outer list. The cells are filled in afterwards through the pointer, which the list
        // keeps valid.
        PyList_SET_ITEM(rows, r, row);
        for (int c = 0; c < 8; ++c) {
            PyObject* cell = PyLong_FromLong(cell_of(b, r * 8 + c));
            if (!cell) return Py_DECREF(rows), nullptr;
            PyList_SET_ITEM(row, c, cell);
        }
    }
    return rows;
}

PyObject* board_to_text(PyObject* self, PyObject*) {
    const std::string text = text_of(as_board(self));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The drawings (the grid, the picture) are Python's, in flipwise.display.
PyObject* drawn_by(PyObject* self, const char* drawing) {
    // Imported when a drawing is asked for, so boards can be made and played without
    // flipwise.display. A failed import surfaces as the exception of str() or of the picture call.
    PyObject* display = PyImport_ImportModule("flipwise.display");
    if (!display) return nullptr;
    PyObject* drawn = PyObject_CallMethod(display, drawing, "O", self);
    Py_DECREF(display);
    return drawn;
}

PyObject* board_str(PyObject* self) { return drawn_by(self, "board_text"); }
PyObject* board_repr_svg(PyObject* self, PyObject*) { return drawn_by(self, "board_svg"); }

PyObject* board_repr(PyObject* self) {
    const BoardObject* b = as_board(self);
    // The temporary string lives until the end of the full expression, so c_str() stays valid
    // during the call. The text carries no side, hence the explicit player; the result reads back
    // as the same position through Board(...).
    return PyUnicode_FromFormat("Board('%s', player=%d)", text_of(b).c_str(), b->player);
}

PyObject* board_getitem(PyObject* self, PyObject* square) {
    const int sq = square_arg(square);
    if (sq < 0) return nullptr;
    return PyLong_FromLong(cell_of(as_board(self), sq));
}

PyObject* board_richcompare(PyObject* self, PyObject* other, int op) {
    // Boards have no order, and another type may know how to compare itself with one, so both
    // cases hand the question back to Python. Instances of subclasses pass the type test.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, shared.type))
        Py_RETURN_NOTIMPLEMENTED;
    const BoardObject* a = as_board(self);
    const BoardObject* b = as_board(other);
    const bool equal = a->black == b->black && a->white == b->white && a->player == b->player;
    // One expression serves both operators: for two different boards `equal` is false, so == gives
    // false and != (where op == Py_EQ is false too) gives true.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

Py_hash_t board_hash(PyObject* self) {
    // Uses exactly the three fields that board_richcompare compares, so equal boards have equal
    // hashes. A field added to one must be added to the other.
    const BoardObject* b = as_board(self);
    // Odd multipliers spread both masks over every bit before they meet.
    std::uint64_t h = b->black * 0x9e3779b97f4a7c15ULL;
    h ^= std::rotl(b->white * 0xc2b2ae3d27d4eb4fULL, 31);
    // Mixes in the side to move, so the same discs with the other side to play do not share a hash
    // just because their masks agree.
    h ^= static_cast<std::uint64_t>(b->player) * 0x165667b19e3779f9ULL;
    h ^= h >> 29;
    const auto hash = static_cast<Py_hash_t>(h);
    // CPython reserves -1 from a hash slot to mean that an exception was raised, so that value is
    // moved to -2.
    return hash == -1 ? -2 : hash;
}

PyObject* board_reduce(PyObject* self, PyObject*) {
    const BoardObject* b = as_board(self);
    // Looked up on the object's own type, so a pickled subclass comes back through its own
    // from_masks. The masks and the player are enough, as new_board derives the rest.
    PyObject* make = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_masks");
    if (!make) return nullptr;
    // "N" hands our reference to `make` over to the tuple, so it is not released here. The three
    // values inside the brackets become the arguments of from_masks.
    return Py_BuildValue("N(KKi)", make, static_cast<unsigned long long>(b->black),
                         static_cast<unsigned long long>(b->white), b->player);
}

// Immutable: a copy may be the board itself.
PyObject* board_copy(PyObject* self, PyObject*) { return Py_NewRef(self); }

// --- getters -----------------------------------------------------------------

PyObject* get_black(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_board(self)->black); }
PyObject* get_white(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_board(self)->white); }
PyObject* get_legal_mask(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(as_board(self)->legal);
}
PyObject* get_winner(PyObject* self, void*) {
    const BoardObject* b = as_board(self);
    // None while the game goes on keeps it apart from a draw, which is 0, the value of EMPTY.
    if (!game_over(b)) Py_RETURN_NONE;
    const int black = std::popcount(b->black);
    const int white = std::popcount(b->white);
    return PyLong_FromLong(black > white ? BLACK : white > black ? WHITE : EMPTY);
}

// The table's field has one function type for every calling convention, and the flags beside each
// entry tell CPython the real one. F must therefore take (self, args, nargs, kwnames) and be
// listed with METH_FASTCALL | METH_KEYWORDS; a mismatch would compile and fail at the call.
template <auto F>
PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef board_methods[] = {
    {"from_list", fastcall<board_from_list>(), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "from_list($type, /, rows, player=1)\n--\n\n"
     "A board from 8 rows of 8 cells (0 empty, 1 black, 2 white), as the engine takes."},
    {"from_masks", fastcall<board_from_masks>(), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "from_masks($type, /, black, white, player=1)\n--\n\n"
     "A board from the two sides' discs as 64-bit masks, bit row * 8 + col for a disc there."},
    {"flips", fastcall<board_flips>(), METH_FASTCALL | METH_KEYWORDS,
     "flips($self, /, square)\n--\n\n"
     "The discs that playing `square` would turn; empty when it is not a legal move."},
    {"legal_moves", board_legal_moves, METH_NOARGS,
     "legal_moves($self, /)\n--\n\n"
     "The moves of the side to move, in row-major order (row, then col)."},
    {"is_legal", fastcall<board_is_legal>(), METH_FASTCALL | METH_KEYWORDS,
     "is_legal($self, /, square)\n--\n\nWhether the side to move may play `square`."},
    {"play", fastcall<board_play>(), METH_FASTCALL | METH_KEYWORDS,
     "play($self, /, square)\n--\n\n"
     "The position after the side to move plays `square`, with its flips made."},
    {"pass_turn", board_pass_turn, METH_NOARGS,
     "pass_turn($self, /)\n--\n\n"
     "The same discs with the opponent to move; only when the side to move must pass."},
    {"count", fastcall<board_count>(), METH_FASTCALL | METH_KEYWORDS,
     "count($self, /, color)\n--\n\nThe number of discs of `color`: 1 or 'black', 2 or 'white'; 0 or 'empty' counts\n"
     "the empty squares."},
    {"children", board_children, METH_NOARGS,
     "children($self, /)\n--\n\n"
     "The position after each legal move, in the order of legal_moves(); after the pass\n"
     "when the side to move must pass; none once the game is over."},
    {"perft", fastcall<board_perft>(), METH_FASTCALL | METH_KEYWORDS,
     "perft($self, /, depth)\n--\n\n"
     "The number of ways to play on `depth` plies from here: a pass is a ply, and a game\n"
     "that ends sooner counts once."},
    {"to_list", board_to_list, METH_NOARGS,
     "to_list($self, /)\n--\n\n"
     "The 8 rows of 8 cells, board[row][col], that ``minimax_moves`` takes."},
    {"to_text", board_to_text, METH_NOARGS,
     "to_text($self, /)\n--\n\n"
     "The 64-character text form: \"-\" empty, \"X\" black, \"O\" white, row 1 first."},
    {"_repr_svg_", board_repr_svg, METH_NOARGS,
     "_repr_svg_($self, /)\n--\n\n"
     "The position as an SVG picture (``flipwise.svg.board``): how notebooks show it."},
    {"__reduce__", board_reduce, METH_NOARGS, nullptr},
    {"__copy__", board_copy, METH_NOARGS, nullptr},
    {"__deepcopy__", board_copy, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Read straight from the object at these offsets without calling any function here. Py_T_OBJECT_EX
// raises AttributeError on a null slot, which does not arise because new_board fills all four.
PyMemberDef board_members[] = {
    {"player", Py_T_OBJECT_EX, offsetof(BoardObject, player_obj), Py_READONLY,
     "The side to move: 1 black, 2 white."},
    {"opponent", Py_T_OBJECT_EX, offsetof(BoardObject, opponent_obj), Py_READONLY,
     "The other side."},
    {"must_pass", Py_T_OBJECT_EX, offsetof(BoardObject, must_pass_obj), Py_READONLY,
     "The side to move has no move but the opponent has: the turn passes."},
    {"game_over", Py_T_OBJECT_EX, offsetof(BoardObject, game_over_obj), Py_READONLY,
     "Neither side has a move."},
    {nullptr, 0, 0, 0, nullptr},
};

// These values are made into Python objects at each read, unlike the slots above. The null setters
// make them read-only.
PyGetSetDef board_getset[] = {
    {"black", get_black, nullptr, "Black's discs: bit row * 8 + col set for a disc there.",
     nullptr},
    {"white", get_white, nullptr, "White's discs, as `black`.", nullptr},
    {"legal_mask", get_legal_mask, nullptr,
     "The legal moves of the side to move, as `black` holds discs.", nullptr},
    {"winner", get_winner, nullptr,
     "Once the game is over, the side with more discs, 0 for a draw; None before.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* BOARD_DOC =
    "Board(text='---------------------------OX------XO---------------------------', player=None)"
    "\n--\n\n"
    "A position and the side to move; immutable, so playing makes a new one.\n\n"
    "``Board()`` is the starting position with black to move; ``Board(text,\n"
    "player)`` reads the 64-character text form (row 1 first, \"-\" or \".\"\n"
    "empty, \"X\" or \"*\" black, \"O\" white), optionally followed by a blank and\n"
    "the side to move as ``fen`` writes it (\"... O\"), or \"start\". `player`\n"
    "(None: the text's side, else black) must agree with a side the text names.\n"
    "Squares are (col, row) tuples as the engine uses them, or names a1..h8.";

// Hash and comparison are given together and must agree. The zero entry ends the table, so new
// slots go before it.
PyType_Slot board_slots[] = {
    {Py_tp_doc, const_cast<char*>(BOARD_DOC)},
    {Py_tp_new, reinterpret_cast<void*>(board_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(board_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(board_repr)},
    {Py_tp_str, reinterpret_cast<void*>(board_str)},
    {Py_tp_hash, reinterpret_cast<void*>(board_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(board_richcompare)},
    {Py_tp_methods, board_methods},
    {Py_tp_members, board_members},
    {Py_tp_getset, board_getset},
    {Py_mp_subscript, reinterpret_cast<void*>(board_getitem)},
    {0, nullptr},
};

// The size must be that of BoardObject, since PyObject_New and tp_alloc allocate by it. The flags
// allow subclasses but no changes to the type's own attributes.
PyType_Spec board_spec = {
    "flipwise.board.Board",
    sizeof(BoardObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
    board_slots,
};

// `shared` is assigned only after everything has been made. A failure on the way releases what
// exists and throws the pending Python exception, leaving shared.type null so that a later call
// can start again.
void make_shared() {
    PyObject* error = PyErr_NewExceptionWithDoc(
        "flipwise.board.IllegalMoveError",
        "A move or pass that the rules do not allow in the position.", PyExc_ValueError, nullptr);
    if (!error) throw py::error_already_set();
    PyObject* type = PyType_FromSpec(&board_spec);
    if (!type) {
        Py_DECREF(error);
        throw py::error_already_set();
    }
    std::array<PyObject*, 64> squares{};
    for (int sq = 0; sq < 64; ++sq) {
        // Column first: for square 19 this is (19 % 8, 19 / 8) = (3, 2).
        squares[sq] = Py_BuildValue("(ii)", sq % 8, sq / 8);
        if (!squares[sq]) {
            // The array starts out null, so Py_XDECREF can run over all of it and releases just
            // the tuples made so far.
            for (PyObject* t : squares) Py_XDECREF(t);
            Py_DECREF(type);
            Py_DECREF(error);
            throw py::error_already_set();
        }
    }
    // Small ints are cached by Python: these never fail.
    shared = {reinterpret_cast<PyTypeObject*>(type), error, squares,
              {nullptr, PyLong_FromLong(BLACK), PyLong_FromLong(WHITE)}};
}

}  // namespace

void add_board(py::module_& m) {
    // A second call reuses the same type, so boards made earlier still pass the type tests here.
    // The borrows below take new references, leaving the ones in `shared` in place.
    if (!shared.type) make_shared();
    m.add_object("Board", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(shared.type)));
    m.add_object("IllegalMoveError", py::reinterpret_borrow<py::object>(shared.illegal_move));
}

std::optional<BoardState> board_state(py::handle obj) {
    // An empty result means "not a Board" and sets no exception, so a caller can go on to try
    // another form of argument. Instances of subclasses are accepted.
    if (!shared.type || !PyObject_TypeCheck(obj.ptr(), shared.type)) return std::nullopt;
    const BoardObject* b = as_board(obj.ptr());
    // The position is from the mover's view, so the player has to travel with it: without it
    // nobody could tell which mask is black's. position_arg uses it in just that way to recover
    // the colours.
    return BoardState{position_of(b), b->player};
}

// at() throws for a number outside 0..63 instead of reading past the table. The tuples exist once
// add_board has run, so this must not be called before it.
py::tuple square_tuple(int sq) { return py::reinterpret_borrow<py::tuple>(shared.squares.at(sq)); }

}  // namespace flipwise::module
