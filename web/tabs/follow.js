// Following another computer's timetable, and publishing this one's to a share. While this
// computer follows, the program refuses the timetable's edits; the page says so on the card,
// on the week's tab and here, and its edit controls stay disabled (ui/controls.js).
import { text } from '../lib/format.js';
import { t } from '../lib/texts.js';
import { $, setText } from '../ui/dom.js';
import { hideError } from '../ui/feedback.js';

const ui = {
  status: $('follow-status'),
  problem: $('follow-problem'),
  accept: $('follow-accept'),
  form: $('follow-form'),
  path: $('follow-path'),
  check: $('follow-check'),
  stop: $('follow-stop'),
  error: $('follow-error'),
  publishForm: $('publish-form'),
  publishPath: $('publish-path'),
  publishError: $('publish-error'),
  published: $('publish-status'),
  cardLine: $('status-follow'),
  cardProblem: $('status-follow-problem'),
  weekNote: $('week-follow-note'),
};

let api = null;

// The state's "follow" member, present once a path to follow or to publish to was set; its
// path is empty when this computer only publishes. `published` says when the share last got
// this computer's settings; `canAccept` that the latest read was a good file refused for where
// it comes from.
export function followOf(s) {
  const f = s && s.follow && typeof s.follow === 'object' ? s.follow : null;
  return {
    path: f ? text(f.path) : '',
    text: f ? text(f.text) : '',
    problem: f && typeof f.problem === 'string' ? f.problem : '',
    publishTo: f ? text(f.publishTo) : '',
    published: f && typeof f.published === 'string' ? f.published : '',
    canAccept: !!(f && f.canAccept === true),
  };
}

export function isFollowing(s) {
  return followOf(s).path !== '';
}

// A field shows the program's value unless the user is typing in it.
function showValue(input, value) {
  if (document.activeElement === input || input._shown === value) return;
  input.value = value;
  input._shown = value;
}

export function renderFollow(s) {
  const f = followOf(s);
  const following = f.path !== '';
  setText(ui.status, following ? f.text : t('page_calendar.not_following'));
  ui.status.classList.toggle('following', following);
  setText(ui.problem, f.problem);
  ui.problem.hidden = !f.problem;
  ui.accept.hidden = !following || !f.canAccept;
  setText(ui.published, f.published);
  ui.published.hidden = !f.published;
  ui.check.hidden = !following;
  ui.stop.hidden = !following;
  showValue(ui.path, f.path);
  showValue(ui.publishPath, f.publishTo);

  setText(ui.cardLine, following ? f.text : '');
  ui.cardLine.hidden = !following;
  setText(ui.cardProblem, following ? f.problem : '');
  ui.cardProblem.hidden = !following || !f.problem;
  setText(ui.weekNote, following ? t('page_calendar.week_following', { path: f.path }) : '');
  ui.weekNote.hidden = !following;
}

// After a change the field shows what the program keeps, even while it has the focus.
function showSaved(input, reply, pick) {
  if (!reply || reply.ok !== true || !reply.state || typeof reply.state !== 'object') return;
  const value = pick(followOf(reply.state));
  input.value = value;
  input._shown = value;
}

export function initFollow(link) {
  api = link;
  ui.path.addEventListener('input', () => {
    if (ui.error.classList.contains('sticky')) hideError(ui.error);
  });
  ui.publishPath.addEventListener('input', () => {
    if (ui.publishError.classList.contains('sticky')) hideError(ui.publishError);
  });
  // An empty path stops following.
  ui.form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await api.act({ op: 'set_follow', value: ui.path.value.trim() }, ui.error, { sticky: true });
    showSaved(ui.path, reply, (f) => f.path);
  });
  ui.stop.addEventListener('click', async () => {
    const reply = await api.act({ op: 'set_follow', value: '' }, ui.error);
    showSaved(ui.path, reply, (f) => f.path);
    if (reply && reply.ok === true) ui.path.focus();
  });
  ui.check.addEventListener('click', () => api.act({ op: 'check_follow' }, ui.error));
  ui.accept.addEventListener('click', () => api.act({ op: 'follow_accept' }, ui.error));
  ui.publishForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await api.act({ op: 'publish_settings', value: ui.publishPath.value.trim() }, ui.publishError,
      { sticky: true });
    showSaved(ui.publishPath, reply, (f) => f.publishTo);
  });
}
