// The demo web client: the `lumaro` page object that the app drives, plus the calls back into the
// app's local web server ("load_complete", "rmb", "log", "locale", "vibrate"). Each game template
// lives in games/<name>/controller.js and registers itself with lumaro.registerGame.
(function () {
  'use strict';

  const TEXTS = {
    en: { waiting: 'Waiting for the show to start…', hello: 'Hello, {0}!', loading: 'Loading game…',
          ready: 'Get ready…', buzz: 'BUZZ!', tooLate: 'Too late!', nobody: 'Nobody buzzed.',
          winner: '{0} was fastest!', answered: 'Answer locked in.', correct: 'Correct!', wrong: 'Not this time.',
          scores: 'Scores', round: 'Round {0} of {1}', question: 'Question {0} of {1}' },
    de: { waiting: 'Warte auf den Start der Show…', hello: 'Hallo, {0}!', loading: 'Spiel wird geladen…',
          ready: 'Achtung…', buzz: 'BUZZ!', tooLate: 'Zu spät!', nobody: 'Niemand hat gebuzzert.',
          winner: '{0} war am schnellsten!', answered: 'Antwort gespeichert.', correct: 'Richtig!',
          wrong: 'Leider falsch.', scores: 'Punkte', round: 'Runde {0} von {1}', question: 'Frage {0} von {1}' },
  };

  let base = '/';
  let strings = TEXTS.en;
  const factories = {};     // template name -> factory(ctx)
  const loading = {};       // template name -> Promise of its script
  let current = null;       // { template, instance, controller, pending }

  function route(path, params) {
    const query = params ? '?' + new URLSearchParams(params).toString() : '';
    return fetch(base + path + query).catch(() => null);
  }

  function text(key, ...args) {
    return (strings[key] || TEXTS.en[key] || key).replace(/\{(\d)\}/g, (m, i) => String(args[i]));
  }

  function log(type, message, line) {
    route('log', { type: type, msg: String(message), time: new Date().toISOString(), line: String(line || 0) });
  }

  function show(id) {
    document.getElementById('lobby').hidden = id !== 'lobby';
    document.getElementById('game').hidden = id !== 'game';
  }

  function greet() {
    const nickname = lumaro.player && lumaro.player.Nickname;
    document.getElementById('greeting').textContent = nickname ? text('hello', nickname) : '';
    document.getElementById('status').textContent = text('waiting');
  }

  function loadScript(template) {
    if (!loading[template]) {
      loading[template] = new Promise((resolve, reject) => {
        const css = document.createElement('link');
        css.rel = 'stylesheet';
        css.href = 'games/' + template + '/controller.css';
        document.head.appendChild(css);
        const script = document.createElement('script');
        script.src = 'games/' + template + '/controller.js';
        script.onload = resolve;
        script.onerror = () => { delete loading[template]; reject(new Error('cannot load ' + template)); };
        document.head.appendChild(script);
      });
    }
    return loading[template];
  }

  // The pictures the app registered for a game instance, by tag.
  function image(instance, tag) {
    const byTemplate = lumaro.imagesByInstance[instance] || {};
    for (const name of Object.keys(byTemplate)) {
      const found = byTemplate[name].find((entry) => entry.tag === tag);
      if (found) return found.url;
    }
    return '';
  }

  // A list of the scores, this player marked.
  function scoreList(scores) {
    const list = document.createElement('ol');
    list.className = 'scores';
    for (const entry of scores || []) {
      const item = document.createElement('li');
      item.textContent = entry.nickname + ': ' + entry.score;
      if (entry.player === lumaro.deviceId) item.className = 'me';
      list.appendChild(item);
    }
    return list;
  }

  function deliver(message) {
    if (!current) return;
    if (!current.controller) { current.pending.push(message); return; }
    try {
      current.controller.onMessage(message);
    } catch (e) {
      log('error', 'game ' + current.template + ': ' + e.message, 0);
    }
  }

  const lumaro = {
    player: null,
    deviceId: '',
    controllerInfo: null,
    imagesByInstance: {},
    imageCache: {
      images: {},
      load(url) {
        if (this.images[url]) return;
        const img = new Image();
        img.src = url;
        this.images[url] = img;
      },
    },
    playerInfo: {
      load(json, deviceId) {
        lumaro.player = JSON.parse(json);
        lumaro.deviceId = deviceId;
        greet();
      },
    },
    registerGame(name, factory) { factories[name] = factory; },
    loadGame(template, roomId, gameInstanceId) {
      if (current && current.controller && current.controller.destroy) current.controller.destroy();
      const root = document.getElementById('game');
      root.innerHTML = '<p>' + text('loading') + '</p>';
      show('game');
      const game = { template: template, instance: Number(gameInstanceId), controller: null, pending: [] };
      current = game;
      loadScript(template).then(() => {
        if (current !== game) return;
        root.innerHTML = '';
        game.controller = factories[template]({
          root: root,
          info: lumaro.controllerInfo || {},
          roomId: roomId,
          instance: game.instance,
          player: lumaro.player || {},
          deviceId: lumaro.deviceId,
          text: text,
          image: (tag) => image(game.instance, tag),
          send: (message) => lumaro.send(Object.assign({ game: game.instance, player: lumaro.deviceId }, message)),
          vibrate: () => route('vibrate'),
          scores: scoreList,
        });
        game.pending.splice(0).forEach(deliver);
      }).catch((e) => log('error', e.message, 0));
    },
    coraxMessaging: {
      clientMessage(name, payload) {
        if (name === 'OnBusData') {
          try {
            deliver(JSON.parse(payload));
          } catch (e) {
            log('warning', 'bus data that is not JSON: ' + payload, 0);
          }
        } else if (name === 'acceleration' && current && current.controller && current.controller.onMotion) {
          current.controller.onMotion(JSON.parse(payload));
        }
      },
    },
    send(message) { route('rmb', { rmbData: JSON.stringify(message), peerId: '' }); },
    log: log,
  };
  window.lumaro = lumaro;

  window.addEventListener('error', (event) => log('error', event.message, event.lineno));

  async function start() {
    try {
      const config = await (await fetch('default-config.json')).json();
      if (config.CORAX_URL) base = config.CORAX_URL;
      if (config.backgroundImage) document.body.style.backgroundImage = 'url("' + config.backgroundImage + '")';
    } catch (e) {
      // Without the configuration the routes are on this page's own server.
    }
    const locale = await route('locale');
    if (locale && locale.ok) strings = TEXTS[(await locale.text()).slice(0, 2).toLowerCase()] || TEXTS.en;
    greet();
    show('lobby');
    log('log', 'web client loaded', 0);
    route('load_complete');
  }
  start();
})();
