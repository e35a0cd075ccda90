// Changes made on a page that the back end has yet to take. A poll answer
// asked for before such a change, or while its command was still on its way,
// can carry the old value and must not undo the change, even briefly.
export class LocalChanges {
  #count = 0;
  #unanswered = 0;

  // Counts a change whose command was sent now; `answered` settles when the
  // back end has answered it.
  track(answered) {
    ++this.#count;
    ++this.#unanswered;
    Promise.resolve(answered).finally(() => {
      --this.#unanswered;
      ++this.#count;
    });
  }

  // A change the back end already has (an event it sent): answers asked for
  // earlier are stale, later ones are not.
  note() {
    ++this.#count;
  }

  // What a poll notes when it asks; null when no answer could be trusted.
  stamp() {
    return this.#unanswered > 0 ? null : this.#count;
  }

  stillValid(stamp) {
    return stamp !== null && stamp === this.#count;
  }
}
