// A whole record reaches a view two ways: as the answer to a command and as an event. The newest
// is judged by when it was asked for, not by when it arrived: an event (or a change the page
// shows at once) outranks every answer to a command sent before it, and an answer never replaces
// the answer to a command sent after it.
//
//   const order = new NewestRecord();
//   const n = order.send();  invoke(...).then((r) => { if (order.keeps(n)) show(r); });
//   listen((r) => { order.overtake(); show(r); });
export class NewestRecord {
  private sent = 0;
  private floor = 0;

  // Numbers a command as it is sent.
  send(): number {
    this.sent += 1;
    return this.sent;
  }

  // A record newer than every answer still on its way is shown.
  overtake(): void {
    this.floor = this.sent;
  }

  // Whether the answer to the command numbered `n` may replace the record shown; once it has,
  // the answers to commands sent before it may not.
  keeps(n: number): boolean {
    if (n <= this.floor) return false;
    this.floor = n;
    return true;
  }
}
