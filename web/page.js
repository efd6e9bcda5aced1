// What the parts of the page share: the program's state as last rendered, whether it answers,
// and what this page itself started ringing. Written by main.js and the card; read everywhere.
export const page = {
  state: null,
  // null until the first answer or failure, then whether the program answers.
  online: null,
  // 'ring' or 'test' while a bell this page asked for may be playing.
  startedHere: null,
};
