// The global that cardsocket.global.js defines, for pages that load it with a
// plain <script> tag: `new CardSocket()`, `CardSocket.photoUrl(reply)`, ...
import type { CardSocket as CardSocketClass } from "./cardsocket.js";

declare global {
    var CardSocket: typeof CardSocketClass;
}
