"use strict";
// The page keeps the game (the start and the moves) and asks the server for
// everything else; each change of the game bumps `generation`, and an answer
// that comes back for an older one is dropped.

const FILES = "abcdefgh";
const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
let game = null;          // the last state the server sent
let redo = [];            // move lists undone, latest last
let generation = 0;
let thinking = null;      // the engine's request under way: its AbortController
let setup = null;         // the squares while setting up a position
let review = null;        // the last review, for the move list's marks

const $ = (id) => document.getElementById(id);

function squareName(index) { return FILES[index % 8] + (Math.floor(index / 8) + 1); }

function say(text, error = false) {
  const message = $("message");
  message.textContent = text;
  message.classList.toggle("error", error);
}

async function api(path, body, signal) {
  const response = await fetch(path, {
    method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({...body, page}), signal,
  });
  if (!response.ok) {
    let why = `${response.status} ${response.statusText}`;
    try { why = (await response.json()).error || why; } catch (e) { /* not JSON */ }
    throw new Error(why);
  }
  return response;
}

async function apiJson(path, body) { return (await api(path, body)).json(); }

function gameBody(moves = game.moves, start = game.start) { return {start, moves}; }

function buildBoard() {
  const board = $("board");
  for (let row = 0; row < 8; row++) {
    for (let col = 0; col < 8; col++) {
      const square = document.createElement("div");
      const index = row * 8 + col;
      square.className = "square";
      square.dataset.square = squareName(index);
      square.dataset.disc = "";
      square.setAttribute("role", "gridcell");
      square.addEventListener("click", () => clicked(index));
      board.append(square);
    }
  }
}

function draw() {
  const squares = setup || game.squares;
  const legal = setup ? [] : game.legal;
  for (const square of $("board").children) {
    const index = FILES.indexOf(square.dataset.square[0]) + 8 * (Number(square.dataset.square[1]) - 1);
    square.dataset.disc = squares[index];
    square.classList.toggle("legal", !setup && !enginesTurn() && legal.includes(square.dataset.square));
    square.classList.toggle("last", !setup && game.last === square.dataset.square);
    square.classList.remove("hinted", "best");
    square.replaceChildren();
  }
  $("board").classList.toggle("setting", Boolean(setup));
  $("status").textContent = game.over
    ? `game over: ${game.result} (black ${game.black}, white ${game.white})`
    : `${game.player} to move · black ${game.black}, white ${game.white}`;
  const list = $("moves");
  list.replaceChildren();
  let ply = 0;
  game.moves.forEach((move, index) => {
    const item = document.createElement("li");
    item.dataset.ply = String(index);
    const number = document.createElement("span");
    number.className = "number";
    number.textContent = move === "pa" ? "" : String(++ply);
    item.append(number, move === "pa" ? "pass" : move);
    list.append(item);
  });
  markReview();
  $("undo").disabled = game.moves.length === 0;
  $("redo").disabled = redo.length === 0;
}

function enginesTurn() {
  return game !== null && !game.over && $("engine-side").value === game.player;
}

// A new state from the server: draw it, then let the engine or the hints go on.
function show(state) {
  game = state;
  generation++;
  review = null;
  $("graph").replaceChildren();
  $("review-text").textContent = "";
  stopThinking();
  draw();
  if (state.passed) {
    const passer = state.player === "black" ? "white" : "black";
    say(`${passer} has no move and passes`);
  }
  if (enginesTurn()) engineMove();
  else if ($("show-hints").checked && !game.over) hints();
}

async function setGame(moves, keepRedo = false, start = game && game.start) {
  const mine = ++generation;
  try {
    const state = await apiJson("/api/state", gameBody(moves, start));
    if (mine !== generation) return;
    if (!keepRedo) redo = [];
    say("");
    show(state);
  } catch (e) { say(e.message, true); }
}

function clicked(index) {
  if (setup) {
    const order = ["", "black", "white"];
    setup[index] = order[(order.indexOf(setup[index]) + 1) % 3];
    draw();
    return;
  }
  const name = squareName(index);
  if (game.over || enginesTurn()) return;
  if (!game.legal.includes(name)) { say(`${name} is not a legal move for ${game.player}`, true); return; }
  setGame([...game.moves, name]);
}

// Where an undo stops: a position whose side to move has a move, and is not the engine's.
function undo() {
  if (game.moves.length === 0) return;
  const moves = [...game.moves];
  const engine = $("engine-side").value;
  redo.push(game.moves);
  moves.pop();
  while (moves.length > 0 && (moves[moves.length - 1] === "pa" || (engine && moverAfter(moves) === engine))) moves.pop();
  setGame(moves, true);
}

function moverAfter(moves) {
  // The side to move after `moves`: black moved first unless the start says otherwise, passes count.
  const first = game.start.trim().endsWith("O") ? "white" : "black";
  return moves.length % 2 === 0 ? first : (first === "black" ? "white" : "black");
}

function redoMove() {
  if (redo.length === 0) return;
  setGame(redo.pop(), true);
}

function stopThinking() {
  if (thinking) { thinking.abort(); thinking = null; }
}

async function engineMove() {
  const mine = generation;
  const control = new AbortController();
  thinking = control;
  const lines = $("thinking");
  const thoughts = [];  // this move's depths, the latest first
  lines.textContent = "the engine is thinking…";
  try {
    const seconds = Number($("engine-seconds").value);
    const level = $("engine-level").value ? Number($("engine-level").value) : undefined;
    const response = await api("/api/engine", {...gameBody(), seconds, level}, control.signal);
    await readEvents(response, (kind, data) => {
      if (mine !== generation) return;
      if (kind === "thought") {
        const score = (data.score > 0 ? "+" : "") + data.score.toFixed(2);
        const how = data.exact ? "exact" : `depth ${data.depth}`;
        thoughts.unshift(`${how}: ${score} ${data.line.join(" ")}`);
        lines.textContent = ["the engine is thinking…", ...thoughts.slice(0, 6)].join("\n");
      } else if (kind === "move") {
        lines.textContent = [`the engine played ${data.move} (${data.how}, ${data.score > 0 ? "+" : ""}${data.score} for it)`,
          ...thoughts.slice(0, 6)].join("\n");
        thinking = null;
        redo = [];
        say("");
        show(data.state);
      } else if (kind === "failed") {
        say(data.error, true);
      }
    });
  } catch (e) {
    if (e.name !== "AbortError" && mine === generation) say(e.message, true);
  } finally {
    if (thinking === control) thinking = null;
  }
}

// Server-sent events read from a POST's answer (EventSource only does GET).
async function readEvents(response, handle) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  for (;;) {
    const {value, done} = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, {stream: true});
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let kind = "message", data = "";
      for (const line of block.split("\n")) {
        if (line.startsWith("event: ")) kind = line.slice(7);
        else if (line.startsWith("data: ")) data += line.slice(6);
      }
      handle(kind, JSON.parse(data));
    }
  }
}

// The engine's move and a search asked for meanwhile would cancel each other (one search a page).
function busy() {
  if (thinking) say("the engine is thinking: wait for its move", true);
  return Boolean(thinking);
}

async function hints() {
  if (game.over || game.legal.length === 0 || busy()) return;
  const mine = generation;
  say("scoring every move…");
  try {
    const found = await apiJson("/api/hints", {...gameBody(), seconds: Number($("hint-seconds").value)});
    if (mine !== generation) return;
    for (const square of $("board").children) {
      const score = found.scores[square.dataset.square];
      if (score === undefined) continue;
      const label = document.createElement("span");
      label.className = "hint" + (found.exact[square.dataset.square] ? " exact" : "");
      label.textContent = (score > 0 ? "+" : "") + (Number.isInteger(score) ? score : score.toFixed(1));
      square.replaceChildren(label);
      square.classList.add("hinted");
    }
    say(found.book ? "hints from the opening book" : `hints: ${game.player}'s score in discs, depth ${found.depth}`);
  } catch (e) { if (mine === generation) say(e.message, true); }
}

async function solve() {
  if (game.over) { say("the game is over", true); return; }
  if (busy()) return;
  const mine = generation;
  say("solving…");
  try {
    const found = await apiJson("/api/solve", {...gameBody(), seconds: Number($("solve-seconds").value)});
    if (mine !== generation) return;
    if (!found.solved) { say(found.message, true); return; }
    const verdict = found.score > 0 ? `${game.player} wins by ${found.score}` : found.score < 0
      ? `${game.player} loses by ${-found.score}` : "a draw";
    say(`solved: ${verdict} with perfect play, best ${found.moves.join(", ") || "pass"} (${found.seconds} s)`);
    for (const square of $("board").children) {
      square.classList.toggle("best", found.moves.includes(square.dataset.square));
    }
  } catch (e) { if (mine === generation) say(e.message, true); }
}

async function reviewGame() {
  if (!game.moves.some((m) => m !== "pa")) { say("no moves to review yet", true); return; }
  if (busy()) return;
  const mine = generation;
  say("reviewing the game…");
  try {
    const found = await apiJson("/api/review", {...gameBody(), seconds: Number($("review-seconds").value)});
    if (mine !== generation) return;
    review = found.review;
    $("graph").innerHTML = found.graph;  // our own server's SVG
    $("review-text").textContent = found.text;
    markReview();
    say(found.note || "reviewed: the graph is black's score after each move");
  } catch (e) { if (mine === generation) say(e.message, true); }
}

// The review's moves count plies without passes; the move list counts them too.
function markReview() {
  if (!review) return;
  const items = [...$("moves").children].filter((item) => item.lastChild.textContent !== "pass");
  for (const reviewed of review.moves) {
    const item = items[reviewed.ply];
    if (!item) continue;
    const kind = reviewed.kind || (reviewed.loss >= 8 ? "blunder" : reviewed.loss >= 4 ? "mistake" : reviewed.loss >= 2 ? "inaccuracy" : "");
    if (kind) item.classList.add(kind);
    item.title = `loses ${reviewed.loss} (best ${reviewed.best_moves.join(", ")})`;
  }
}

async function loadText(text) {
  const mine = ++generation;
  try {
    const state = await apiJson("/api/load", {text});
    if (mine !== generation) return;
    redo = [];
    setup = null;
    $("setup-bar").hidden = true;
    show(state);
    if (!enginesTurn()) say(`loaded the ${state.loaded}` + (state.passed ? `; ${state.player} to move after a pass` : ""));
  } catch (e) { say(e.message, true); }
}

function loadFile() {
  const file = $("load-file").files[0];
  if (!file) return;
  const reader = new FileReader();
  reader.onload = () => loadText(String(reader.result));
  reader.onerror = () => say("the file could not be read", true);
  reader.readAsText(file);
  $("load-file").value = "";
}

function startSetup() {
  stopThinking();
  generation++;
  setup = [...game.squares];
  $("setup-side").value = game.player === "white" ? "O" : "X";
  $("setup-bar").hidden = false;
  say("setting up a position");
  draw();
}

function finishSetup() {
  const cells = setup.map((disc) => disc === "black" ? "X" : disc === "white" ? "O" : "-").join("");
  loadText(`${cells} ${$("setup-side").value}`);
}

async function exportGame(format) {
  try {
    const response = await api("/api/export", {...gameBody(), format});
    const blob = await response.blob();
    const name = (response.headers.get("Content-Disposition") || "").match(/filename="([^"]+)"/);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name ? name[1] : "flipwise";
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  } catch (e) { say(e.message, true); }
}

// Levels when the player has them (the page offers a time a move either way).
async function offerLevels() {
  try {
    const info = await (await fetch("/api/info")).json();
    if (!info.top_level) return;
    for (let level = 1; level <= info.top_level; level++) {
      const option = document.createElement("option");
      option.value = option.textContent = String(level);
      $("engine-level").append(option);
    }
    $("level-box").hidden = false;
  } catch (e) { /* no levels then */ }
}

function start() {
  buildBoard();
  offerLevels();
  $("new").addEventListener("click", () => { redo = []; setGame([], false, null); });
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redoMove);
  $("hints").addEventListener("click", hints);
  $("show-hints").addEventListener("change", () => { if ($("show-hints").checked && !enginesTurn()) hints(); });
  $("solve").addEventListener("click", solve);
  $("review").addEventListener("click", reviewGame);
  $("engine-side").addEventListener("change", () => { if (!setup) show(game); });
  $("load").addEventListener("click", () => loadText($("load-text").value));
  $("load-file").addEventListener("change", loadFile);
  $("setup").addEventListener("click", startSetup);
  $("setup-clear").addEventListener("click", () => { setup = Array(64).fill(""); draw(); });
  $("setup-done").addEventListener("click", finishSetup);
  $("setup-cancel").addEventListener("click", () => { setup = null; $("setup-bar").hidden = true; say(""); show(game); });
  for (const button of document.querySelectorAll("[data-export]")) {
    button.addEventListener("click", () => exportGame(button.dataset.export));
  }
  setGame([], false, null);
}

document.addEventListener("DOMContentLoaded", start);
