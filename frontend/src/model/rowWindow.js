// The geometry of a table that renders only the rows in or near its view: which rows to render for a
// scroll position, and the heights that stand in for the rows above and below them.

export const ROW_HEIGHT_GUESS = 26; // px, the rows' line height: used until a row has been measured

// The rows (first..last, inclusive; last < first when none) that overlap the view widened by one view
// height (at least 200 px) on either side; the margin also covers the header above the body.
export function rowsNearView(heights, scrollTop, viewHeight) {
  const margin = Math.max(viewHeight, 200);
  const top = scrollTop - margin;
  const bottom = scrollTop + viewHeight + margin;
  const starts = [];
  let y = 0;
  for (const height of heights) {
    starts.push(y);
    y += height;
  }
  let first = 0;
  while (first < heights.length && starts[first] + heights[first] <= top) first++;
  let last = first - 1;
  while (last + 1 < heights.length && starts[last + 1] < bottom) last++;
  return [first, last];
}

// The heights of the rows above `first` and below `last`, which spacers hold while those rows are hidden.
export function hiddenHeights(heights, first, last) {
  let above = 0;
  let below = 0;
  heights.forEach((height, i) => {
    if (i < first) above += height;
    if (i > last) below += height;
  });
  return [above, below];
}

// A focused button's row and the rows of the buttons before and after it stay rendered, so Tab and
// Shift+Tab find the next button by themselves, however fast they are pressed. Only near the view: focus
// left far away is given up rather than rendering everything between (a button further away than that is
// reached by moving the view to it, see nextButtonRow).
const FOCUS_REACH = 100; // rows

// `at` is the focused row (-1 for none), hasButton(i) whether row i holds a button.
export function widenToFocus(count, hasButton, at, first, last) {
  if (at < 0 || at < first - FOCUS_REACH || at > last + FOCUS_REACH) return [first, last];
  let before = at - 1;
  while (before > 0 && !hasButton(before) && at - before < FOCUS_REACH) before--;
  let after = at + 1;
  while (after < count - 1 && !hasButton(after) && after - at < FOCUS_REACH) after++;
  return [Math.min(first, Math.max(0, before)), Math.max(last, Math.min(count - 1, after))];
}

// The row of the next button after row `at` (step 1) or before it (step -1), at any distance; -1 for none.
export function nextButtonRow(count, hasButton, at, step) {
  for (let i = at + step; i >= 0 && i < count; i += step) {
    if (hasButton(i)) return i;
  }
  return -1;
}

// Where a focused button went (its row left, or the row lost its button): between the rows `before` and
// `after` (keys; null for the list's start or end), which hold the place while rows arrive, leave or move
// elsewhere. The row of the button (`gone`, which may stay, without a button) marks nothing: it may move.
// `index` stands in when both neighbours have left too.
export function placeOf(keys, at) {
  return anchorPlace(keys, keys[at], at - 1, at + 1);
}

function anchorPlace(keys, gone, prev, next) {
  while (prev >= 0 && keys[prev] === gone) prev--;
  while (next < keys.length && keys[next] === gone) next++;
  return { gone, before: prev >= 0 ? keys[prev] : null, after: next < keys.length ? keys[next] : null, index: prev + 1 };
}

// The rows just before and just after `place` in `keys` as they are now: [prev, next], -1 and keys.length
// standing for none. A neighbour that stays holds the place; one at the list's end keeps it there.
export function placeBounds(keys, place) {
  const before = place.before === null ? -1 : keys.indexOf(place.before);
  const after = place.after === null ? -1 : keys.indexOf(place.after);
  if (before >= 0) return [before, before + 1];
  if (after >= 0) return [after - 1, after];
  if (place.before === null) return [-1, 0];
  if (place.after === null) return [keys.length - 1, keys.length];
  const index = Math.min(place.index, keys.length);
  return [index - 1, index];
}

// The same place anchored to the rows around it in the new `keys`.
export function followPlace(keys, place) {
  const [prev, next] = placeBounds(keys, place);
  return anchorPlace(keys, place.gone, prev, next);
}
