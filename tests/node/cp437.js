// Code page 437 for the test callers: the door sends CP437 bytes, the
// emulator takes Unicode text. Only 80h-FFh are glyphs here; 00h-7Fh stay
// ASCII and control codes, as a terminal receives them.
'use strict';

const CP437_HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»' +
  '░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
  'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

const UNICODE_TO_CP437 = new Map();
for (let i = 0; i < CP437_HIGH.length; i++) UNICODE_TO_CP437.set(CP437_HIGH[i], 0x80 + i);

function cp437ToString(bytes) {
  let s = '';
  for (const b of bytes) s += b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80];
  return s;
}

module.exports = { CP437_HIGH, UNICODE_TO_CP437, cp437ToString };
